// The table of built-in operation factories. The engine knows no built-in:
// each built-in family registers, from its own folder, one table of records
// (keyword name with its "(", factory); the argument count is the keyword
// table's. The statement
// compiler looks a keyword up here and builds the operation with the
// statement's argument cells; a keyword without a factory is not available
// in this build and does not compile.
//
// Registration happens during static initialisation (one registrar object
// per family file); lookups happen while scripts compile, after main() has
// started, so the table needs no lock once filled.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

namespace engine {

class TagOper;
class TagTelBasic;
class TagVar;

// The argument cells of a statement in source order. A built-in keeps the
// references and reads the cells when it runs, never at construction
// (literal cells excepted where a built-in must know them at compile time).
using BuiltinArgs = std::span<TagVar* const>;
using BuiltinFactory = std::unique_ptr<TagOper> (*)(BuiltinArgs args, TagTelBasic* instance);

struct BuiltinEntry {
    std::string_view name;  // as in the keyword table, with its "(" ("Strlen(")
    BuiltinFactory factory;
};

// Adds a family's records. A name missing from the keyword table, a record
// without a factory, or a name registered twice is a programming error: the
// record is skipped and its name kept in RejectedBuiltins(), which a test
// requires to be empty. Returns the number of records added.
int RegisterBuiltins(std::span<const BuiltinEntry> entries);

// The names of every record RegisterBuiltins skipped, in order.
std::vector<std::string> RejectedBuiltins();

// The factory of a keyword, or null when the built-in is not in this build.
BuiltinFactory FindBuiltinFactory(std::string_view name);

// Tests only, while no script compiles: puts factory (null: none) in the
// keyword's slot and returns what was there. Unknown names are ignored.
BuiltinFactory ReplaceBuiltinFactoryForTest(std::string_view name, BuiltinFactory factory);

// Makes the operation object for a built-in: T(args, instance).
template <class T>
std::unique_ptr<TagOper> MakeBuiltin(BuiltinArgs args, TagTelBasic* instance) {
    return std::make_unique<T>(args, instance);
}

// A quick built-in reads and writes nothing but its argument cells and its
// value cell: it never waits and never looks at the line, its call, its
// timers, its operation list, another line or `_retVal` (other than as an
// argument). The lowered run loop (engine/lowered_program.h) runs such an
// operation in place instead of handing it to the general loop. A family
// makes its quick built-ins with MakeQuickBuiltin<T>, which marks the type
// when it first makes one.
void MarkQuickBuiltinType(const std::type_info& type);
bool IsQuickBuiltin(const TagOper& op);

template <class T>
std::unique_ptr<TagOper> MakeQuickBuiltin(BuiltinArgs args, TagTelBasic* instance) {
    static const bool marked = (MarkQuickBuiltinType(typeid(T)), true);
    (void)marked;
    return std::make_unique<T>(args, instance);
}

// Registers a table at static initialisation: one per family file.
struct BuiltinRegistrar {
    explicit BuiltinRegistrar(std::span<const BuiltinEntry> entries) { RegisterBuiltins(entries); }
};

}  // namespace engine
