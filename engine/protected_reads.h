// Whether a direct load (load mode 0) compiles a protected script from its plain text. The
// line host's load and run threads always do; other direct loads read the stored bytes,
// except while a script tool (`windrelle check`, `windrelle run`) compiles its script, so
// that the tool reads a protected file the way the line host does.
//
// The setting is process-wide: the tools are processes of their own and set it around their
// compile, on the thread that compiles.
#pragma once

namespace engine {

bool DirectLoadsUnprotect();
void SetDirectLoadsUnprotect(bool on);

// Sets the setting for its lifetime and restores the earlier value.
class ScopedDirectLoadsUnprotect {
  public:
    ScopedDirectLoadsUnprotect() : previous_(DirectLoadsUnprotect()) {
        SetDirectLoadsUnprotect(true);
    }
    ~ScopedDirectLoadsUnprotect() { SetDirectLoadsUnprotect(previous_); }
    ScopedDirectLoadsUnprotect(const ScopedDirectLoadsUnprotect&) = delete;
    ScopedDirectLoadsUnprotect& operator=(const ScopedDirectLoadsUnprotect&) = delete;

  private:
    bool previous_;
};

}  // namespace engine
