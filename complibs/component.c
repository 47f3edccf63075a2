/* One of the launcher's component libraries. Each build of this file is
   one component; the launcher only checks that it is present and loads. */
#ifdef _WIN32
#define TOVRA_EXPORT __declspec(dllexport)
#else
#define TOVRA_EXPORT __attribute__((visibility("default")))
#endif

TOVRA_EXPORT const char* tovra_component_name(void) { return TOVRA_COMPONENT; }
TOVRA_EXPORT int tovra_component_abi(void) { return 1; }
