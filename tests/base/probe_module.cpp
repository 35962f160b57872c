// A module for the loader's tests: its table answers a fixed number, and it has one version.
struct ProbeTable {
    int (*answer)();
};

static int answer() { return 42; }

extern "C" __attribute__((visibility("default"))) const void* zabrel_probe_module(int version) {
    static const ProbeTable table{answer};
    return version == 1 ? &table : nullptr;
}
