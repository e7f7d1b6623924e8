// Binds a table of functions to a shared library on the first call of any of them (see
// cmake/LazyImports.cmake): the library is loaded once, every slot is filled with the function
// of the same name, and the caller goes on to the function it called.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <vector>

extern "C" [[gnu::visibility("hidden")]] void* tovalis_lazy_bind(const char* soname, void** slots,
                                                                 const char* const* names,
                                                                 std::size_t count,
                                                                 std::size_t index) {
    // One lock for every table: binding happens once a library, and a second thread that calls
    // in meanwhile waits for the slots to be filled.
    static std::mutex lock;
    static std::vector<void**> bound;
    std::lock_guard guard(lock);
    if (std::find(bound.begin(), bound.end(), slots) != bound.end())
        return __atomic_load_n(&slots[index], __ATOMIC_ACQUIRE);
    void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (library == nullptr)
        library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // The package depends on the library; without it nothing that needs it can go on.
        std::fprintf(stderr, "tovalis: cannot load %s: %s\n", soname, dlerror());
        _exit(127);
    }
    for (std::size_t i = 0; i < count; ++i) {
        void* function = dlsym(library, names[i]);
        if (function == nullptr) {
            std::fprintf(stderr, "tovalis: %s has no function %s\n", soname, names[i]);
            _exit(127);
        }
        __atomic_store_n(&slots[i], function, __ATOMIC_RELEASE);
    }
    bound.push_back(slots);
    return __atomic_load_n(&slots[index], __ATOMIC_ACQUIRE);
}
