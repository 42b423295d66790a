// NameScope: how the expression compiler and the statement compiler reach the
// cells of the instance they compile for. Names are resolved once, at compile
// time; the compiled operations keep direct references to the cells they get
// here, so every cell handed out must keep its address for the life of the
// instance (except a temporary given back with RemoveTemporary).
//
// The variable table (engine/variable_table.h) implements it; an interpreter
// instance may implement it too by forwarding to its table.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/tag_var.h"

namespace engine {

class NameScope {
  public:
    // The cell a name denotes: the own table in creation order, then (in a
    // function) the parameter names, then (in a function) the main table.
    // Case-sensitive; unnamed cells never match. Null when nothing matches.
    virtual TagVar* FindName(std::string_view name) = 0;

    // Appends a writable variable holding integer 0 to the own table.
    virtual TagVar& CreateVariable(std::string_view name, const char* description) = 0;

    // The pooled read-only cell of a literal: an existing read-only cell of
    // the same type and value in the own table, else a new unnamed one
    // described "CONST".
    virtual TagVar& PoolInt(int32_t value) = 0;
    virtual TagVar& PoolFloat(double value) = 0;
    virtual TagVar& PoolText(std::string_view bytes) = 0;

    // The next expression temporary "__m%d" from the script-wide counter,
    // described "中间变量". A cell of that name already in the own table is
    // reused (run-time evaluation restores the counter and so meets its
    // temporaries of earlier runs again).
    virtual TagVar& NewTemporary() = 0;
    // Gives a temporary back: it leaves the table when it is still the last
    // cell there; otherwise (a reused cell) it stays. The counter keeps going.
    virtual void RemoveTemporary(TagVar& temporary) = 0;

    // The script-wide temporary counter (the number the next temporary gets).
    virtual int TemporaryCounter() const = 0;
    virtual void SetTemporaryCounter(int counter) = 0;

  protected:
    ~NameScope() = default;
};

}  // namespace engine
