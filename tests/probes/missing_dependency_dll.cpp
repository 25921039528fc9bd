// A DLL that one reload probe imports from, built where the game never
// looks for it: that probe's load fails for want of it.
extern "C" __declspec(dllexport) int missing_dependency_value() { return 0; }
