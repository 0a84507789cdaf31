// Linked into sanitizer builds of the window only. The window ends by
// returning from main, so the leak check runs at its exit; libdbus, which
// Qt's desktop and accessibility bridges use, keeps buffers of its own
// connection until the process is gone, out of this program's reach.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n";
}
