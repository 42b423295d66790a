// Helpers shared by the built-in families.
#include "builtins/builtin_oper.h"

namespace builtins {

std::string TextOf(const engine::TagVar& cell) {
    if (cell.Type() == engine::kTypeString) return std::string(cell.Bytes());
    return cell.ToText();
}

}  // namespace builtins
