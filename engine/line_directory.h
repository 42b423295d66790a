// How a line's script reaches the interpreter of another line by its number: it asks
// the line directory, which the line host installs while it exists. The engine knows no
// host; without a directory there are no lines to reach.
//
// Threads. Any line's thread may ask at any time. The directory holds the line's
// interpreter against deletion (a reload or stop of that line) while `use` runs, so `use`
// must be short and must not wait for the other line; it may take locks that no thread
// holds while it asks the directory (queue and shared-memory locks).
//
// The host also tells, by installing a null directory when it goes, that its lines are
// gone: what other folders keep per host (the conference book) is then dropped through
// the hooks added here. And it lets other folders prepare every interpreter it builds
// before other threads can reach it (per-line state they would otherwise make on first
// use from a foreign thread).
#pragma once

#include <type_traits>

namespace engine {

class TagTelBasic;

class LineDirectory {
  public:
    // Results of WithLine besides use's own.
    static constexpr int kBeyondTable = -2;         // the number names no line
    static constexpr int kWithoutInterpreter = -3;  // the line has no interpreter

    // The number of lines.
    virtual int LineCount() const = 0;
    // Calls use(main instance of line lineNo, context) while that instance cannot go, and
    // answers use's result; kBeyondTable for a number outside 0 .. LineCount() - 1,
    // kWithoutInterpreter when the line has no interpreter (use is not called then).
    virtual int WithLine(int lineNo, int (*use)(TagTelBasic&, void*), void* context) = 0;

    // The same with any callable taking the instance and answering an int.
    template <class F>
    int With(int lineNo, F&& use) {
        using Callable = std::remove_reference_t<F>;
        return WithLine(
            lineNo,
            [](TagTelBasic& basic, void* f) -> int { return (*static_cast<Callable*>(f))(basic); },
            const_cast<void*>(static_cast<const void*>(&use)));
    }

  protected:
    ~LineDirectory() = default;
};

// The process-wide directory (the line host), or null.
LineDirectory* GetLineDirectory();
// Installs directory (null: none). Installing a different directory, or none, first runs
// the hooks of AddLineHostEndHook, on the installing thread.
void SetLineDirectory(LineDirectory* directory);
// hook is called whenever the installed directory goes away. At most a few per process,
// added at static initialisation.
void AddLineHostEndHook(void (*hook)());

// What other folders make for every line interpreter, before any other thread can reach
// it: the host calls PrepareLineInstance on each main instance it builds, on the building
// thread, before it stores the instance in its line. Preparers are added at static
// initialisation.
void AddLineInstancePreparer(void (*prepare)(TagTelBasic& line));
void PrepareLineInstance(TagTelBasic& line);

}  // namespace engine
