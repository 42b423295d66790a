// File and directory housekeeping: FileMove(, FileCopy(, FileLenTime(,
// IsDirExist(, MakeDir(, RemoveDir(, GetCurWorkDir(, SetCurWorkDir(,
// GetFileList( and GetDiskSpace(. Every name goes through the native-path
// function; relative names resolve against the process's current directory,
// which all lines share.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/log.h"
#include "builtins/builtin_oper.h"
#include "builtins/file_search.h"
#include "platform/native_path.h"

namespace builtins {
namespace {

using engine::TagVar;

// The native path of a text argument.
std::string NativeOf(const TagVar& cell) {
    return platform::NativePath(TextOf(cell));
}

// Copies src over dst (created or truncated), keeping the last-write time as
// a copy on Windows does; 0 or an errno value.
int CopyFileBytes(const std::string& src, const std::string& dst) {
    std::error_code ec;
    std::filesystem::copy_file(src, dst, std::filesystem::copy_options::overwrite_existing, ec);
    // std::filesystem reports failure through the error code, and an error code with value zero
    // would look like success to the callers, so that case becomes EIO.
    if (ec) return ec.value() != 0 ? ec.value() : EIO;
    // copy_file leaves the copy with its own times, so the source's access and modification times
    // are set on the copy afterwards; whether that succeeds does not change the result.
    struct stat st;
    if (::stat(src.c_str(), &st) == 0) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, dst.c_str(), times, 0);
    }
    return 0;
}

// FileMove(src, dst)
class TagFileMove : public BuiltinOper {
  public:
    TagFileMove(engine::BuiltinArgs args, engine::TagTelBasic*) : BuiltinOper(args) {}
    // The second argument picks the action. A string moves the file there, 0 deletes the source,
    // and 1 creates the source empty or truncates it to empty. Any other number, or a value that
    // is neither string nor integer, gives -4.
    int Run() override {
        const TagVar& dst = Arg(1);
        const std::string src = NativeOf(Arg(0));
        if (dst.Type() == engine::kTypeString) return Move(src, NativeOf(dst));
        if (dst.Type() != engine::kTypeInt) return -4;
        // Failures return the positive errno value, not a negative code.
        if (dst.IntField() == 0) return ::unlink(src.c_str()) == 0 ? 0 : errno;
        if (dst.IntField() == 1) {
            const int fd = ::open(src.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd < 0) return errno;
            ::close(fd);
            return 0;
        }
        return -4;
    }

  private:
    // Renames, or copies and removes when the target lies on another file system.
    static int Move(const std::string& src, const std::string& dst) {
        // rename replaces an existing target on the same file system; EXDEV is the only error that
        // leads to the copy fallback.
        if (::rename(src.c_str(), dst.c_str()) == 0) return 0;
        if (errno != EXDEV) return errno;
        struct stat st;
        // A directory cannot be copied with CopyFileBytes, so a move of a directory across file
        // systems reports EXDEV.
        if (::stat(src.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return EXDEV;
        if (const int copied = CopyFileBytes(src, dst); copied != 0) return copied;
        // If the unlink fails after a good copy, the file exists in both places and the unlink's
        // errno is returned.
        return ::unlink(src.c_str()) == 0 ? 0 : errno;
    }
};

// FileCopy(src, dst)
class TagFileCopy : public BuiltinOper {
  public:
    TagFileCopy(engine::BuiltinArgs args, engine::TagTelBasic*) : BuiltinOper(args) {}
    int Run() override {
        // Both names must be strings; any copy failure, whatever its errno, is reported as -4.
        if (!IsText(Arg(0)) || !IsText(Arg(1))) return -4;
        return CopyFileBytes(NativeOf(Arg(0)), NativeOf(Arg(1))) == 0 ? 0 : -4;
    }
};

// FileLenTime(path, size, time): the first plain file that matches.
class TagFileLenTime : public BuiltinOper {
  public:
    TagFileLenTime(engine::BuiltinArgs args, engine::TagTelBasic*) : BuiltinOper(args) {}
    int Run() override {
        // FindFiles may return several matches; directories are passed over, and the first plain
        // file fills size and time. With no match, or only directories, the result is -2 and both
        // outputs are left as they were.
        if (!IsText(Arg(0))) return -1;
        for (const FoundFile& file : FindFiles(Arg(0).Bytes())) {
            if (file.isDirectory) continue;
            Arg(1).SetInt(SizeAsInt(file.size));
            Arg(2).SetText(FileTimeText(file.lastWrite).c_str());
            return 0;
        }
        return -2;
    }
};

// IsDirExist(path, found)
class TagIsDirExist : public BuiltinOper {
  public:
    TagIsDirExist(engine::BuiltinArgs args, engine::TagTelBasic*) : BuiltinOper(args) {}
    int Run() override {
        // found is cleared first so that it reads 0 on both failure returns. Any match counts, a
        // plain file as well as a directory.
        Arg(1).SetInt(0);
        if (!IsText(Arg(0))) return -1;
        if (FindFiles(Arg(0).Bytes()).empty()) return -2;
        Arg(1).SetInt(1);
        return 0;
    }
};

// MakeDir(path): one level.
class TagMakeDir : public BuiltinOper {
  public:
    TagMakeDir(engine::BuiltinArgs args, engine::TagTelBasic*) : BuiltinOper(args) {}
    int Run() override {
        if (!IsText(Arg(0))) return -1;
        // mkdir does not create missing parents, so "a/b" fails when "a" does not exist. The mode
        // 0777 is narrowed by the process umask.
        return ::mkdir(NativeOf(Arg(0)).c_str(), 0777) == 0 ? 0 : -1;
    }
};

// RemoveDir(path): an empty directory.
class TagRemoveDir : public BuiltinOper {
  public:
    TagRemoveDir(engine::BuiltinArgs args, engine::TagTelBasic*) : BuiltinOper(args) {}
    int Run() override {
        if (!IsText(Arg(0))) return -1;
        return ::rmdir(NativeOf(Arg(0)).c_str()) == 0 ? 0 : -1;
    }
};

// GetCurWorkDir(out)
class TagGetCurWorkDir : public BuiltinOper {
  public:
    TagGetCurWorkDir(engine::BuiltinArgs args, engine::TagTelBasic*) : BuiltinOper(args) {}
    int Run() override {
        char buffer[1024];
        // A working directory longer than the 1024-byte buffer, or any getcwd failure, gives an
        // empty text and still returns 0.
        if (::getcwd(buffer, sizeof buffer) == nullptr) buffer[0] = '\0';
        Arg(0).SetText(buffer);
        return 0;
    }
};

// SetCurWorkDir(path)
class TagSetCurWorkDir : public BuiltinOper {
  public:
    TagSetCurWorkDir(engine::BuiltinArgs args, engine::TagTelBasic*) : BuiltinOper(args) {}
    int Run() override {
        const std::string path = TextOf(Arg(0));
        // The log entry is written before chdir, so an attempt that fails is logged too.
        base::WriteRunLogDetail(("SetCurWorkDir:" + path).c_str());
        if (::chdir(platform::NativePath(path).c_str()) != 0) {
            // Not reported to the script, as documented.
        }
        return 0;
    }
};

// GetFileList(pattern, names, sizes, times)
class TagGetFileList : public BuiltinOper {
  public:
    TagGetFileList(engine::BuiltinArgs args, engine::TagTelBasic*) : BuiltinOper(args) {}
    int Run() override {
        // Only plain files take a key, so the keys run 0, 1, 2… without gaps. An output that is
        // read-only is skipped while the count still advances, and the count is the result.
        if (!IsText(Arg(0))) return -1;
        TagVar& names = Arg(1);
        TagVar& sizes = Arg(2);
        TagVar& times = Arg(3);
        int count = 0;
        TagVar key;
        for (const FoundFile& file : FindFiles(Arg(0).Bytes())) {
            if (file.isDirectory) continue;
            key.SetInt(count++);
            if (!names.IsReadOnly()) names.Element(key).SetText(file.name.c_str());
            if (!sizes.IsReadOnly()) sizes.Element(key).SetInt(SizeAsInt(file.size));
            if (!times.IsReadOnly())
                times.Element(key).SetText(FileTimeText(file.lastWrite).c_str());
        }
        return count;
    }
};

// GetDiskSpace(path, total, free): MiB of the disk that holds path.
class TagGetDiskSpace : public BuiltinOper {
  public:
    TagGetDiskSpace(engine::BuiltinArgs args, engine::TagTelBasic*) : BuiltinOper(args) {}
    int Run() override {
        // A non-text or empty argument measures the disk of the current directory.
        std::string path = IsText(Arg(0)) ? NativeOf(Arg(0)) : std::string();
        if (path.empty()) path = ".";
        struct statvfs fs;
        // Failure sets both outputs to 0 and returns 0, while success returns 1, so scripts tell
        // the two apart by the result.
        if (::statvfs(path.c_str(), &fs) != 0) {
            Arg(1).SetInt(0);
            Arg(2).SetInt(0);
            return 0;
        }
        // f_frsize is the unit of the block counts; f_bsize is used only when it reads 0.
        const uint64_t unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
        // Shifting by 20 turns bytes into whole MiB. For example, 1,000,000 blocks of 4096 bytes
        // make 4,096,000,000 bytes, which is 3906 MiB.
        Arg(1).SetInt(SizeAsInt(static_cast<int64_t>(fs.f_blocks * unit >> 20)));
        Arg(2).SetInt(SizeAsInt(static_cast<int64_t>(fs.f_bavail * unit >> 20)));
        return 1;
    }
};

// Each entry is the built-in's name with its opening parenthesis; kRegistrar hands the table over
// during static initialisation.
const engine::BuiltinEntry kEntries[] = {
    {"FileMove(", &engine::MakeBuiltin<TagFileMove>},
    {"FileCopy(", &engine::MakeBuiltin<TagFileCopy>},
    {"FileLenTime(", &engine::MakeBuiltin<TagFileLenTime>},
    {"IsDirExist(", &engine::MakeBuiltin<TagIsDirExist>},
    {"MakeDir(", &engine::MakeBuiltin<TagMakeDir>},
    {"RemoveDir(", &engine::MakeBuiltin<TagRemoveDir>},
    {"GetCurWorkDir(", &engine::MakeBuiltin<TagGetCurWorkDir>},
    {"SetCurWorkDir(", &engine::MakeBuiltin<TagSetCurWorkDir>},
    {"GetFileList(", &engine::MakeBuiltin<TagGetFileList>},
    {"GetDiskSpace(", &engine::MakeBuiltin<TagGetDiskSpace>},
};
const engine::BuiltinRegistrar kRegistrar(kEntries);

}  // namespace
}  // namespace builtins
