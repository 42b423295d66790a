// The fax built-ins: the local id, the board's fax usage, sending and receiving a fax file
// through the line's channel, and turning a text file into a fax file (media/txt2fax.h).
#include "media/txt2fax.h"
#include "telephony/tel_builtin.h"

namespace telephony {
namespace {

TEL_BUILTIN(SetFaxLocalId, {
    call.SetFaxLocalId(Text(0).c_str());
    return 0;
})
TEL_BUILTIN(GetFaxResource, {
    int busy = 0, total = 0;
    call.GetFaxResource(busy, total);
    Arg(0).SetInt(busy);
    Arg(1).SetInt(total);
    return 0;
})
TEL_BUILTIN(SendFax, { return call.SendFax(Text(0).c_str()); })
TEL_BUILTIN(RecvFax, { return call.RecvFax(Text(0).c_str()); })

// Txt2FaxFile(text file, fax file, resource directory): the system's own work, no channel
// needed.
class TagTxt2FaxFile final : public TelOper {
  public:
    using TelOper::TelOper;
    int Run() override { return media::TagTxtCvtFax(Text(2)).Convert(Text(0), Text(1)); }
};

const engine::BuiltinEntry kEntries[] = {
    {"SetFaxLocalId(", &engine::MakeBuiltin<TagSetFaxLocalId>},
    {"GetFaxResource(", &engine::MakeBuiltin<TagGetFaxResource>},
    {"SendFax(", &engine::MakeBuiltin<TagSendFax>},
    {"RecvFax(", &engine::MakeBuiltin<TagRecvFax>},
    {"Txt2FaxFile(", &engine::MakeBuiltin<TagTxt2FaxFile>},
};
const engine::BuiltinRegistrar kRegistrar{kEntries};

}  // namespace
}  // namespace telephony
