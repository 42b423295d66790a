// Sane bounds of the run keys that size memory or threads or set a delay. A value outside
// its bounds is clamped (or, where the key says so, refused: the earlier value stays) and
// never used to allocate; the operator learns of it once, through one run log line and one
// operator alert, however often the key is read (the configuration is read by the shell and
// again by the line host, and some keys are read at every use).
//
// Any thread may call these.
#pragma once

namespace engine {

// value clamped into low..high; reports "KEY = value is out of range; bound is used".
int ClampRunKey(const char* key, int value, int low, int high);

// True when value lies in low..high; otherwise reports "KEY = value is out of range
// (low..high); the value is ignored" and answers false.
bool AcceptRunKey(const char* key, int value, int low, int high);

}  // namespace engine
