// The DLL that one probe driver imports: found only on PATH in the test that uses it.
extern "C" __declspec(dllexport) int __cdecl probeHelperAnswer() { return 42; }
