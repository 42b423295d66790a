// `TagMapCfg`: a small key=value store bound to one file, written as
// "key = value" lines in byte order of the keys and read with the
// configuration line rules. "FormPos.dat" (main window geometry and grid
// column widths) is the process-wide instance. Used on the window thread only.
#pragma once

#include <map>
#include <string>

namespace app {

class TagMapCfg {
  public:
    // Stores the file name and loads the file at once.
    explicit TagMapCfg(std::string fileName);

    // Reads the file into the map (a repeated key keeps its last value; keys
    // not in the file stay). -1 when the file cannot be opened, else 0.
    int Load();
    // Creates or truncates the file and writes every entry as "%s = %s\n" in
    // key order. -1 when the file cannot be created, else the number of entries.
    int Save() const;
    // -1 when the key is absent, else the decimal value of its text.
    int GetInt(const std::string& key) const;
    // Stores the decimal text of value under key.
    void SetInt(const std::string& key, int value);

    const std::string& FileName() const { return fileName_; }
    const std::map<std::string, std::string>& Entries() const { return entries_; }

  private:
    std::string fileName_;
    std::map<std::string, std::string> entries_;  // byte-wise ascending keys
};

// The process-wide "FormPos.dat" store, loaded from the working directory on
// first use; the shell calls it at start, before the main window exists.
TagMapCfg& FormPosCfg();

}  // namespace app
