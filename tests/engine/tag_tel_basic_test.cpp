/*
 * Tests script instances of TagTelBasic built without compiling, on top of a TestCall line
 * channel. It checks the system cells a main instance starts with, and how functions and nested
 * scripts reach the main cells and the line instance. It also checks that destroying the main
 * instance aborts the call, deletes that line's temporary sound files and releases its maps.
 */
#include "engine/tag_tel_basic.h"
#include "telephony/line_sound.h"

#include <gtest/gtest.h>

#include "../app/temp_dir.h"
#include "engine/map_registry.h"
#include "telephony/kv_call.h"

namespace {

class TestCall : public telephony::TagKvCall {
  public:
    TestCall() : TagKvCall(nullptr, 7, "TestLine") {}
};

using engine::InstanceSetup;
using engine::TagTelBasic;

class TagTelBasicTest : public TempDirTest {};

TEST_F(TagTelBasicTest, MainInstanceStartsWithItsSystemCells) {
    TestCall call;
    InstanceSetup setup{
        .scriptFile = "scripts\\demo.kvs", .lineNo = 7, .channel = &call, .linesCount = 30};
    TagTelBasic main(setup, TagTelBasic::NoCompile{});
    EXPECT_EQ(main.InitRet(), 0);
    EXPECT_STREQ(main.FunctionName(), "_main_");
    EXPECT_TRUE(main.Flags().stopped.Get());
    EXPECT_EQ(main.FindName("_lineNo")->ToInt(), 7);
    EXPECT_EQ(main.FindName("_linesCount")->ToInt(), 30);
    EXPECT_EQ(main.FindName("_kvsFile")->ToText(), "demo.kvs");
    EXPECT_EQ(main.FindName("_kvsDir")->ToText(), "scripts\\");
    // A main instance without a nesting parent is its own line instance.
    EXPECT_EQ(&main.LineInstance(), &main);
}

TEST_F(TagTelBasicTest, FunctionReachesMainCellsAndLineInstance) {
    TestCall call;
    TagTelBasic main({.scriptFile = "a.kvs", .lineNo = 7, .channel = &call},
                     TagTelBasic::NoCompile{});
    main.CreateVariable("g", nullptr).SetInt(5);
    // The new function is handed to main through Functions(). The reference f stays valid because
    // moving the unique_ptr does not move the object.
    auto fn = std::make_unique<TagTelBasic>(main, "f", "function f(a)", "a.kvs");
    TagTelBasic& f = *fn;
    main.Functions().push_back(std::move(fn));
    EXPECT_TRUE(f.IsFunction());
    EXPECT_EQ(f.FindName("g")->ToInt(), 5);
    // A function finds main's variables by name, but it has its own _retVal cell.
    EXPECT_NE(f.FindName("_retVal"), main.FindName("_retVal"));  // its own
    EXPECT_EQ(&f.LineInstance(), &main);
    EXPECT_EQ(main.FindFunction("f"), &f);
    EXPECT_EQ(f.Channel(), &call);
}

TEST_F(TagTelBasicTest, NestedScriptUsesTheLineInstance) {
    TestCall call;
    TagTelBasic line({.scriptFile = "a.kvs", .channel = &call}, TagTelBasic::NoCompile{});
    // A nested script names its line instance through nestingParent and gets that instance back
    // from LineInstance.
    TagTelBasic nested({.scriptFile = "b.kvs", .channel = &call, .nestingParent = &line},
                       TagTelBasic::NoCompile{});
    EXPECT_EQ(&nested.LineInstance(), &line);
}

TEST_F(TagTelBasicTest, DestructionAbortsTheChannelAndRemovesTemporaryFiles) {
    TestCall call;
    // Records the map count, so the map created inside the scope must be gone after destruction.
    const size_t mapsBefore = engine::TagMapObject::Instance().LiveCount();
    {
        TagTelBasic main({.scriptFile = "a.kvs", .lineNo = 7, .channel = &call},
                         TagTelBasic::NoCompile{});
        telephony::LineSound::Of(main).dirs[0] = "";
        // Sound directory 1 is given with a backslash, yet the file under voc/ is removed, so the
        // name is resolved to the native path.
        telephony::LineSound::Of(main).dirs[1] = "voc\\";
        std::filesystem::create_directory("voc");
        WriteAll("t7.WAV", "x");
        WriteAll("voc/tts7.WAV", "x");
        WriteAll("t8.WAV", "x");
        engine::TagVar key;
        key.SetInt(1);
        main.CreateVariable("m", nullptr).Element(key).SetInt(3);
    }
    EXPECT_TRUE(call.IsAbort());
    EXPECT_FALSE(Exists("t7.WAV"));
    EXPECT_FALSE(Exists("voc/tts7.WAV"));
    EXPECT_TRUE(Exists("t8.WAV"));  // another line's file stays
    EXPECT_EQ(engine::TagMapObject::Instance().LiveCount(), mapsBefore);
}

}  // namespace
