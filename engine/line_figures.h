// Named status figures of a line, as GetSysInfo( and GetSysInfoVal( report
// them. The built-ins know the names and their types; the values belong to
// other layers (the channel, the line host, the board, the database layer),
// which register a reader for each figure they own at static initialisation.
// A figure without a reader reads as its type's empty value.
//
// Registration happens before main() runs; lookups after, so the table needs
// no lock once filled.
#pragma once

#include <string_view>

namespace engine {

class TagTelBasic;
class TagVar;

// Writes the figure of line (the line's own instance) into out; false when
// the figure has no value for this line (the default is used then).
using LineFigureReader = bool (*)(TagTelBasic& line, TagVar& out);

// Installs reader for name (replacing an earlier one). Names compare without
// regard to ASCII case.
void RegisterLineFigure(std::string_view name, LineFigureReader reader);
// The reader of name, or null.
LineFigureReader FindLineFigure(std::string_view name);

// Registers at static initialisation.
struct LineFigureRegistrar {
    LineFigureRegistrar(std::string_view name, LineFigureReader reader) {
        RegisterLineFigure(name, reader);
    }
};

}  // namespace engine
