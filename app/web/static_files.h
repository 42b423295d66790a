// The page's files (web/: HTML, CSS, JavaScript modules) as the console serves them: the
// copies built into the program (cmake/embed_web.cmake writes them into a generated
// source at build time), or, with WEB_ROOT set, the files of that directory.
//
// Names are flat ("index.html", "debugger.js"): a name with anything but letters, digits,
// '-', '_' and '.' (or starting with '.') is never looked up, so no request reaches a file
// outside the folder.
#pragma once

#include <cstddef>
#include <string>

namespace app::web {

struct StaticFile {
    const char* name;
    const unsigned char* data;
    size_t size;
};

// The built-in copies (defined in the generated source).
extern const StaticFile kEmbeddedWebFiles[];
extern const size_t kEmbeddedWebFileCount;

// A name the console may serve.
bool IsServableName(const std::string& name);
// The MIME type by the name's extension.
const char* ContentTypeOf(const std::string& name);
// The file's bytes from root (empty: the built-in copies); false when there is none.
bool ReadStaticFile(const std::string& root, const std::string& name, std::string* body);

}  // namespace app::web
