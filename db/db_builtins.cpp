// The Db built-ins: DbOpen(, DbExec(, DbRows(, DbGetField(, DbSetField(,
// DbClose(, DbCloseAll(, DbSetDebug( and DbExecMap(. Each works on the handle
// table of the calling line; results and log lines as scripts know them.
#include <cstdio>
#include <string>
#include <vector>

#include "db/data_set_factory.h"
#include "db/db_keys.h"
#include "db/db_logs.h"
#include "db/db_pool.h"
#include "db/db_table.h"
#include "db/local_data.h"
#include "engine/arg_oper.h"
#include "engine/builtin_registry.h"
#include "engine/operator_alert.h"
#include "engine/tag_oper.h"
#include "engine/tag_tel_basic.h"
#include "engine/tag_var.h"

namespace db {
namespace {

using engine::TagVar;

class DbOper : public engine::ArgOper {
  public:
    DbOper(engine::BuiltinArgs args, engine::TagTelBasic* instance)
        : ArgOper(args), instance_(instance) {}

  protected:
    // Null only for an operation made without an interpreter (never by the
    // compiler).
    DbHandleTable* Table() {
        return instance_ == nullptr ? nullptr : &DbHandleTable::Of(*instance_);
    }
    // The handle argument checked: 0, -1 or -2; the data set in dataSet.
    int Handle(size_t i, DbHandleTable*& table, TagDataSet*& dataSet, int& handle) {
        // Returns -1 when there is no table, otherwise the table's Check code; dataSet is set only
        // when that code is 0.
        table = Table();
        handle = Arg(i).ToInt();
        if (table == nullptr) return -1;
        const int rc = table->Check(handle);
        dataSet = rc == 0 ? table->At(handle) : nullptr;
        return rc;
    }
    // The runtime error box of the original system, as an operator alert
    // that never holds the line; not raised by nested scripts.
    void RuntimeError(const char* text, const char* caption) {
        if (instance_ != nullptr && instance_->MainInstance().IsNested()) return;
        char body[256];
        // The number before the text is always printed as 0.
        std::snprintf(body, sizeof body, "%4d: %s,\r%s", 0, text, caption);
        engine::RaiseOperatorAlert({"出错了", body, ""});
    }
  protected:
    engine::TagTelBasic* instance_;
};

std::string TextOf(const TagVar& v) {
    // Strings are taken as their raw bytes; other types are converted with ToText.
    if (v.Type() == engine::kTypeString) return std::string(v.Bytes());
    return v.ToText();
}

// DbOpen(kind, a1, a2, a3, a4, handle)
class TagDbOpen : public DbOper {
  public:
    using DbOper::DbOper;
    int Run() override {
        DbHandleTable* table = Table();
        // The slot is found before anything is built, so a full table fails without opening a
        // connection.
        const int slot = table == nullptr ? -1 : table->FreeSlot();
        if (slot < 0) {
            RuntimeError("打开的数据库太多", "运行错误");
            return -1;
        }
        const int kind = Arg(0).ToInt();
        const std::string a1 = TextOf(Arg(1)), a2 = TextOf(Arg(2)), a3 = TextOf(Arg(3)),
                          a4 = TextOf(Arg(4));
        std::unique_ptr<TagDataSet> made;
        if (!IsDataSetKind(kind)) {
            RuntimeError("Invalid data type", "Runtime Error");
        } else if (kind != 0 && TagDbConnectionsCtrl::Process().MaxConn() >= 1) {
            auto local = std::make_unique<TagLocalData>(TagDbConnectionsCtrl::Process(), kind, a1,
                                                        a2, a3, a4);
            engine::TagTelBasic* line = &instance_->LineInstance();
            // The callback reports true while the calling line has any of the quit, reload,
            // closing or stop flags set.
            local->SetInterrupt([line] {
                return line->Flags().Any(engine::RunFlags::kQuitRequest |
                                         engine::RunFlags::kReloadRequest |
                                         engine::RunFlags::kClosing | engine::RunFlags::kStop);
            });
            made = std::move(local);
        } else {
            made = MakeDataSet(kind, a1, a2, a3, a4);
        }
        // -2 is written to the handle argument when no object was made or its state is negative;
        // that object is then destroyed.
        int result = -2;
        if (made && made->state >= 0) {
            made->kind = kind;
            table->Put(slot, std::move(made));
            result = slot;
        }
        Arg(5).SetInt(result);
        return result;
    }
};

// DbExec(h, sql)
class TagDbExec : public DbOper {
  public:
    using DbOper::DbOper;
    int Run() override {
        DbHandleTable* table;
        TagDataSet* ds;
        int h;
        const int rc = Handle(0, table, ds, h);
        if (rc < 0) {
            LogFailure(rc, h, table);
            return rc;
        }
        const int result = ds->Exec(TextOf(Arg(1)));
        // Copied after every run, so lastMessage always reflects the latest statement on this
        // table.
        table->lastMessage = ds->message;
        if (result < 0) LogFailure(result, h, table);
        return result;
    }

  private:
    static void LogFailure(int rc, int h, DbHandleTable* table) {
        char text[96];
        std::snprintf(text, sizeof text, "DbExec: ret=%d, i=%d, dbCount=%d", rc, h,
                      table == nullptr ? 0 : table->OpenCount());
        DbDetailLog(text);
    }
};

// DbRows(h, rows)
class TagDbRows : public DbOper {
  public:
    using DbOper::DbOper;
    int Run() override {
        DbHandleTable* table;
        TagDataSet* ds;
        int h;
        if (const int rc = Handle(0, table, ds, h); rc < 0) return rc;
        const int rows = ds->RowCount();
        Arg(1).SetInt(rows);
        return rows;
    }
};

// DbGetField(h, field, row, value)
class TagDbGetField : public DbOper {
  public:
    using DbOper::DbOper;
    int Run() override {
        DbHandleTable* table;
        TagDataSet* ds;
        int h;
        if (const int rc = Handle(0, table, ds, h); rc < 0) return rc;
        const TagVar& field = Arg(1);
        const int row = Arg(2).ToInt();
        std::string value;
        const int rc = field.Type() == engine::kTypeString
                           ? ds->GetFieldByName(value, field.Bytes(), row)
                           : ds->GetField(value, field.ToInt(), row);
        // On failure the value is emptied so the script never receives stale text.
        if (rc < 0) value.clear();
        Arg(3).SetBytes(value.data(), value.size());
        return rc;
    }
};

// DbSetField(h, field, row, value)
class TagDbSetField : public DbOper {
  public:
    using DbOper::DbOper;
    int Run() override {
        DbHandleTable* table;
        TagDataSet* ds;
        int h;
        if (const int rc = Handle(0, table, ds, h); rc < 0) return rc;
        const TagVar& field = Arg(1);
        const int row = Arg(2).ToInt();
        const std::string value = TextOf(Arg(3));
        // Kinds that do not override the setters get the base defaults, which return 0 and change
        // nothing.
        return field.Type() == engine::kTypeString ? ds->SetFieldByName(value, field.Bytes(), row)
                                                   : ds->SetField(value, field.ToInt(), row);
    }
};

// DbClose(h)
class TagDbClose : public DbOper {
  public:
    using DbOper::DbOper;
    int Run() override {
        DbHandleTable* table = Table();
        const int h = Arg(0).ToInt();
        // An out-of-range handle gives -1. With nothing open the result is 0 even for an unused
        // slot. An unopened slot in a non-empty table gives -2.
        if (table == nullptr || h < 0 || h >= DbHandleTable::kSlots) return -1;
        if (table->OpenCount() == 0) return 0;
        if (table->Check(h) != 0) return -2;
        table->Remove(h);
        return 0;
    }
};

// DbCloseAll()
class TagDbCloseAll : public DbOper {
  public:
    using DbOper::DbOper;
    int Run() override {
        if (DbHandleTable* table = Table()) table->CloseAll();
        return 0;
    }
};

// DbSetDebug(h, level)
class TagDbSetDebug : public DbOper {
  public:
    using DbOper::DbOper;
    int Run() override {
        DbHandleTable* table;
        TagDataSet* ds;
        int h;
        if (const int rc = Handle(0, table, ds, h); rc < 0) return rc;
        ds->SetDebug(Arg(1).ToInt());
        return 0;
    }
};

std::string TrimBlanks(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

// DbExecMap(h, sql, map, names, key)
class TagDbExecMap : public DbOper {
  public:
    using DbOper::DbOper;
    int Run() override {
        DbHandleTable* table;
        TagDataSet* ds;
        int h;
        if (const int rc = Handle(0, table, ds, h); rc < 0) return rc;
        const int executed = ds->Exec(TextOf(Arg(1)));
        table->lastMessage = ds->message;
        if (executed < 0) return executed;
        TagVar& map = Arg(2);
        // The map is reset to the integer 0 before rows are read; with no rows it stays so and the
        // count, 0 or less, is returned.
        map.SetInt(0);
        const int rows = ds->RowCount();
        if (rows < 1) return rows;
        const int names = Arg(3).ToInt();
        const int columns = ds->FieldCount();
        const TagVar& keyArg = Arg(4);
        int keyColumn = -1;
        if (keyArg.Type() != engine::kTypeString)
            keyColumn = keyArg.ToInt();
        else if (!keyArg.Bytes().empty())
            keyColumn = ds->FieldIndex(keyArg.Bytes());
        // The key is a column number or a column name; an empty name, an unknown name or an
        // out-of-range number leaves rows keyed by their row number.
        if (keyColumn < 0 || keyColumn >= columns) keyColumn = -1;

        std::vector<TagVar> columnKeys(static_cast<size_t>(columns < 0 ? 0 : columns));
        for (int c = 0; c < columns; ++c) {
            // names 0 keys columns by number, 2 by upper-cased name, 3 by lower-cased name, and
            // any other value by the name as given.
            if (names == 0) {
                columnKeys[c].SetInt(c);
                continue;
            }
            std::string name;
            ds->FieldName(c, name);
            for (char& ch : name) {
                if (names == 2 && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
                if (names == 3 && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
            }
            columnKeys[c].SetBytes(name.data(), name.size());
        }
        std::string text;
        for (int r = 1; r <= rows; ++r) {
            TagVar rowMap;
            TagVar rowKey;
            rowKey.SetInt(r);
            for (int c = 0; c < columns; ++c) {
                ds->GetField(text, c, r);
                // Fields are trimmed of spaces and tabs. With key "id", a row whose id is " 7 "
                // lands under "7", and a later row with the same key replaces the earlier one.
                text = TrimBlanks(text);
                rowMap.Element(columnKeys[c]).SetBytes(text.data(), text.size());
                if (c == keyColumn) rowKey.SetBytes(text.data(), text.size());
            }
            map.Element(rowKey).Assign(rowMap);
        }
        return rows;
    }
};

// Each name carries its opening parenthesis, as scripts write the call.
const engine::BuiltinEntry kEntries[] = {
    {"DbOpen(", engine::MakeBuiltin<TagDbOpen>},
    {"DbExec(", engine::MakeBuiltin<TagDbExec>},
    {"DbRows(", engine::MakeBuiltin<TagDbRows>},
    {"DbGetField(", engine::MakeBuiltin<TagDbGetField>},
    {"DbSetField(", engine::MakeBuiltin<TagDbSetField>},
    {"DbClose(", engine::MakeBuiltin<TagDbClose>},
    {"DbCloseAll(", engine::MakeBuiltin<TagDbCloseAll>},
    {"DbSetDebug(", engine::MakeBuiltin<TagDbSetDebug>},
    {"DbExecMap(", engine::MakeBuiltin<TagDbExecMap>},
};
// Registers the entries during static initialisation, before any script can call them.
const engine::BuiltinRegistrar kRegistrar{kEntries};

}  // namespace
}  // namespace db
