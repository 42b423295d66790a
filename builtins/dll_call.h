// TagDllCall: the statement `name(a, b, ...)` for a function that a
// DllFunction( statement declared; shown as "DllCall" in listings. The
// compiler builds it with the argument cells in order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/tag_oper.h"
#include "engine/tag_tel_basic.h"
#include "engine/tag_var.h"

namespace builtins {

class TagDllCall final : public engine::TagOper {
  public:
    TagDllCall(std::string name, std::vector<engine::TagVar*> args, engine::TagTelBasic* instance);
    // The function's result; -1 when no library of the line resolves the name
    // or the argument count differs; -100 when the function threw.
    int Run() override;
    const std::string& Name() const { return name_; }

  private:
    std::string name_;
    std::vector<engine::TagVar*> args_;
    engine::TagTelBasic* instance_;
};

std::unique_ptr<engine::TagOper> MakeDllCall(std::string name, std::vector<engine::TagVar*> args,
                                             engine::TagTelBasic* instance);

}  // namespace builtins
