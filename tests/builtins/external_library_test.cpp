// External libraries: a small library built by the test, loaded from two
// lines; slots, reference counts, lookup of decorated names, argument records
// and copy-back, exceptions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../engine/hand_program.h"
#include "app/write_log.h"
#include "builtins/dll_call.h"
#include "builtins/external_library.h"
#include "engine/builtin_registry.h"

namespace {

using builtins::TagGlobalDlls;
using engine::TagVar;
using handprog::HandProgram;

// Source of the test library. Every export takes an argument count and an array of argument
// records. SetSeven and Half rewrite each record's type and value, Upper edits the text in place,
// and Throws lets a C++ exception escape into the caller.
constexpr char kLibrarySource[] = R"(
#include <cstring>
#include <stdexcept>
#include "windrelle_dll.h"
extern "C" {
int Add(int count, WindrelleArg* a) { return a[0].intValue + a[1].intValue + 0 * count; }
int _Sub(int, WindrelleArg* a) { return a[0].intValue - a[1].intValue; }
int SetSeven(int count, WindrelleArg* a) {
    for (int i = 0; i < count; ++i) { a[i].type = 2; a[i].intValue = 7; }
    return count;
}
int Upper(int, WindrelleArg* a) {
    for (char* p = a[0].text; *p; ++p) if (*p >= 'a' && *p <= 'z') *p -= 32;
    return static_cast<int>(std::strlen(a[0].text));
}
int Half(int, WindrelleArg* a) { a[0].type = 3; a[0].floatValue = a[0].intValue / 2.0; return 0; }
int Throws(int, WindrelleArg*) { throw std::runtime_error("boom"); }
}
)";

class ExternalLibraryTest : public TempDirTest {
  protected:
    // Compiles the library into the fixture's temporary directory with the system C++ compiler.
    // The header comes from the docs directory under the source tree. Paths are single-quoted for
    // the shell. A failing compile stops the test before it runs.
    void SetUp() override {
        TempDirTest::SetUp();
        std::ofstream(dir_ / "lib.cpp") << kLibrarySource;
        const std::string command = "c++ -shared -fPIC -I'" WINDRELLE_SOURCE_DIR "/docs' -o '" +
                                    (dir_ / "libtest.so").string() + "' '" +
                                    (dir_ / "lib.cpp").string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        library_ = (dir_ / "libtest.so").string();
    }

    // Runs a built-in of the line.
    int Call(HandProgram& line, const char* name, std::vector<TagVar*> args) {
        engine::BuiltinFactory factory = engine::FindBuiltinFactory(name);
        EXPECT_NE(factory, nullptr) << name;
        // -9999 is returned only here, a value no test expects, so a missing factory cannot pass
        // by accident.
        if (factory == nullptr) return -9999;
        return factory(engine::BuiltinArgs(args), line.main.get())->Run();
    }
    // Runs a function declared earlier through DllFunction, as a script call by name on this
    // line's main program.
    int CallFunction(HandProgram& line, const char* name, std::vector<TagVar*> args) {
        return builtins::TagDllCall(name, std::move(args), line.main.get()).Run();
    }

    std::string library_;
};

TEST_F(ExternalLibraryTest, SlotsAndReferenceCountsAcrossTwoLines) {
    HandProgram one(1);
    HandProgram two(2);
    TagVar& h = one.Var("h");
    EXPECT_EQ(Call(one, "DllLoad(", {&one.Text(library_), &h}), 0);
    // Loading the same path twice on one line counts one user.
    EXPECT_EQ(Call(one, "DllLoad(", {&one.Text(library_), &h}), 0);
    EXPECT_EQ(TagGlobalDlls::Instance().UserCount(library_), 1);
    TagVar& h2 = two.Var("h");
    EXPECT_EQ(Call(two, "DllLoad(", {&two.Text(library_), &h2}), 0);
    EXPECT_EQ(TagGlobalDlls::Instance().UserCount(library_), 2);

    EXPECT_EQ(Call(two, "DllFunction(", {&h2, &two.Text("Add"), &two.Int(2)}), 0);
    EXPECT_EQ(CallFunction(two, "Add", {&two.Int(1), &two.Int(2)}), 3);
    // Line one has not resolved Add in its own library slot, but the entry is
    // the library's: every line of that library finds it.
    EXPECT_EQ(CallFunction(one, "Add", {&one.Int(4), &one.Int(5)}), 9);

    Call(one, "DllFree(", {&h});
    EXPECT_EQ(TagGlobalDlls::Instance().UserCount(library_), 1);
    // After DllFree, line one no longer finds Add, while line two still does.
    EXPECT_EQ(CallFunction(one, "Add", {&one.Int(4), &one.Int(5)}), -1);
    EXPECT_EQ(CallFunction(two, "Add", {&two.Int(4), &two.Int(5)}), 9);
    // The wrong number of arguments.
    EXPECT_EQ(CallFunction(two, "Add", {&two.Int(4)}), -1);
    Call(two, "DllFreeAll(", {});
    EXPECT_EQ(TagGlobalDlls::Instance().UserCount(library_), 0);

    TagVar& bad = one.Var("bad");
    // A library that fails to load returns -1, writes -1 into the handle variable and leaves no
    // user count behind.
    EXPECT_EQ(Call(one, "DllLoad(", {&one.Text("no_such_library.so"), &bad}), -1);
    EXPECT_EQ(bad.ToInt(), -1);
    EXPECT_EQ(TagGlobalDlls::Instance().UserCount("no_such_library.so"), 0);
}

TEST_F(ExternalLibraryTest, FiftyFirstLibraryFindsNoSlot) {
    HandProgram line(1);
    TagVar& h = line.Var("h");
    // Each copy is a distinct path and takes the next slot, 0 to 49. The fifty-first finds none
    // and gets -2.
    for (int i = 0; i < 51; ++i) {
        const std::string copy = (dir_ / ("lib" + std::to_string(i) + ".so")).string();
        std::filesystem::copy_file(library_, copy);
        EXPECT_EQ(Call(line, "DllLoad(", {&line.Text(copy), &h}), i < 50 ? i : -2) << i;
    }
    Call(line, "DllFreeAll(", {});
    EXPECT_EQ(TagGlobalDlls::Instance().UserCount((dir_ / "lib0.so").string()), 0);
}

TEST_F(ExternalLibraryTest, RecordsLookupAndFaults) {
    // The log is opened so that the fault messages checked at the end are written somewhere
    // readable.
    base::SetLogLevel(1);
    app::CreateLogFp("msg_log.txt", 2100000, true, true);
    HandProgram line(1);
    TagVar& h = line.Var("h");
    // Declared but not loaded yet.
    EXPECT_EQ(CallFunction(line, "Add", {&line.Int(1), &line.Int(2)}), -1);
    ASSERT_EQ(Call(line, "DllLoad(", {&line.Text(library_), &h}), 0);
    // Each name is declared with an argument count of -1, and the calls below pass from zero to
    // two arguments. "Nope" is not exported at all.
    for (const char* name : {"Sub", "SetSeven", "Upper", "Half", "Throws", "Nope"})
        Call(line, "DllFunction(", {&h, &line.Text(name), &line.Int(-1)});
    // Exported only as "_Sub", the symbol of the decorated name "_Sub@8".
    EXPECT_EQ(CallFunction(line, "Sub", {&line.Int(5), &line.Int(3)}), 2);

    TagVar& v = line.Var("v");
    v.SetText("abc");
    TagVar& constant = line.Int(3);
    // Copy-back writes the library's records into the variable v, which becomes int 7 from text,
    // while the cell from line.Int keeps 3.
    EXPECT_EQ(CallFunction(line, "SetSeven", {&v, &constant}), 2);
    EXPECT_EQ(v.Type(), engine::kTypeInt);
    EXPECT_EQ(v.ToInt(), 7);
    EXPECT_EQ(constant.ToInt(), 3);

    TagVar& s = line.Var("s");
    s.SetText("mixed Case");
    TagVar& literal = line.Text("lit");
    // Upper returns strlen("MIXED CASE"), 10. The literal cell from line.Text is not changed by
    // the copy-back.
    EXPECT_EQ(CallFunction(line, "Upper", {&s}), 10);
    EXPECT_EQ(s.ToText(), "MIXED CASE");
    EXPECT_EQ(CallFunction(line, "Upper", {&literal}), 3);
    EXPECT_EQ(literal.ToText(), "lit");

    TagVar& n = line.Var("n");
    n.SetInt(5);
    // 5 / 2.0 gives 2.5, and the record's new type makes n a float.
    CallFunction(line, "Half", {&n});
    EXPECT_EQ(n.Type(), engine::kTypeFloat);
    EXPECT_DOUBLE_EQ(n.ToFloat(), 2.5);

    // The escaping exception becomes -100 and is logged as "DllRun Err".
    EXPECT_EQ(CallFunction(line, "Throws", {&line.Int(1)}), -100);
    EXPECT_EQ(CallFunction(line, "Nope", {}), -1);
    Call(line, "DllFreeAll(", {});
    // The log file is closed before it is read back, so its messages are there to be found.
    app::DeleteLogFp();
    base::SetLogLevel(0);
    const std::string log = ReadAll("msg_log.txt");
    EXPECT_NE(log.find("DllRun Err: Throws(): boom"), std::string::npos) << log;
    EXPECT_NE(log.find("'Nope' Not found for DLL."), std::string::npos) << log;
}

}  // namespace
