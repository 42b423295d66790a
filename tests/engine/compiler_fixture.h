// Test fixture of the statement compiler: each test runs in a fresh
// temporary directory (scripts and "errmsg0.txt" live there), with an empty
// script file cache and the operator alerts captured instead of printed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "../app/temp_dir.h"
#include "engine/builtin_registry.h"
#include "engine/operator_alert.h"
#include "engine/script_file_cache.h"
#include "engine/tag_tel_basic.h"
#include "telephony/detached_call.h"

class CompilerTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        engine::TagMemKvs::Process().Empty();
        previousSink_ = engine::SetOperatorAlertSink(
            [this](const engine::OperatorAlert& alert) { alerts_.push_back(alert); });
    }
    void TearDown() override {
        engine::SetOperatorAlertSink(std::move(previousSink_));
        for (auto it = replaced_.rbegin(); it != replaced_.rend(); ++it)
            engine::ReplaceBuiltinFactoryForTest(it->first, it->second);
        engine::TagMemKvs::Process().Empty();
        TempDirTest::TearDown();
    }

    // Writes the script to file and compiles it as line 0 would load it.
    std::unique_ptr<engine::TagTelBasic> Compile(const std::string& script, int loadMode = 0,
                                                 const std::string& file = "a.kvs") {
        WriteAll(file, script);
        engine::TagMemKvs::Process().Empty();  // the cache would serve the earlier text
        return CompileFileOnly(file, loadMode);
    }
    std::unique_ptr<engine::TagTelBasic> CompileFileOnly(const std::string& file,
                                                         int loadMode = 0) {
        engine::InstanceSetup setup;
        setup.scriptFile = file;
        setup.channel = &channel_;
        setup.loadMode = loadMode;
        return std::make_unique<engine::TagTelBasic>(setup);
    }

    // "errmsg0.txt" with the compile time of the summary replaced by "T".
    static std::string Diagnostics() { return WithoutTime(ReadAll("errmsg0.txt")); }
    static std::string WithoutTime(std::string text) {
        const std::string label = "编译时间: ";
        const size_t at = text.find(label);
        if (at == std::string::npos) return text;
        const size_t end = text.find("秒", at);
        if (end == std::string::npos) return text;
        text.replace(at + label.size(), end - at - label.size(), "T");
        return text;
    }
    static std::string Summary(int errors, int warnings, const std::string& file = "a.kvs") {
        return "\n" + file + ": 总错误数: " + std::to_string(errors) +
               "; 总警告数: " + std::to_string(warnings) + "; 编译时间: T秒, 编译结束\n";
    }

    // Puts factory in a built-in's slot for this test (null: not in this build).
    void ReplaceBuiltin(const char* name, engine::BuiltinFactory factory) {
        replaced_.emplace_back(name, engine::ReplaceBuiltinFactoryForTest(name, factory));
    }

    telephony::TagDetachedCall channel_{0};
    std::vector<engine::OperatorAlert> alerts_;

  private:
    engine::OperatorAlertSink previousSink_;
    std::vector<std::pair<const char*, engine::BuiltinFactory>> replaced_;
};
