// The null external media channel.
#include "telephony/external_media.h"

namespace telephony {

namespace {

class NoMediaChannels final : public ExternalMediaChannels {
  public:
    int Create(int& /*id*/) override { return 0; }
    int Start(int /*id*/, int /*payloadType*/) override { return 0; }
    void Write(int /*id*/, const uint8_t* /*data*/, int /*length*/) override {}
    int Read(int /*id*/, uint8_t* /*data*/, int& length) override {
        length = 0;
        return 0;
    }
    void Stop(int /*id*/) override {}
    void Destroy(int /*id*/) override {}
};

}  // namespace

ExternalMediaChannels& NullMediaChannels() {
    static NoMediaChannels channels;
    return channels;
}

}  // namespace telephony
