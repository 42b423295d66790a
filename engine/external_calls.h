// Calls of functions in external libraries, as the statement compiler builds
// them: `name(a, b)` for a name that a DllFunction( statement declared. The
// engine knows no library; the family that owns them installs the factory of
// the call operation at static initialisation.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace engine {

class TagOper;
class TagTelBasic;
class TagVar;

using ExternalCallFactory = std::unique_ptr<TagOper> (*)(std::string name,
                                                         std::vector<TagVar*> args,
                                                         TagTelBasic* instance);

void SetExternalCallFactory(ExternalCallFactory factory);
// The installed factory, or null (such calls then do not compile).
ExternalCallFactory GetExternalCallFactory();

}  // namespace engine
