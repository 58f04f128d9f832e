#include "platform/lazy_library.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace palvenor;

namespace {

constinit LazyLibrary zlib("libz.so.1");

namespace lz {
PALVENOR_LAZY_FUNCTION(zlib, crc32)
}  // namespace lz

}  // namespace

// The first call opens the library; the function answers as the library's own does, from any thread
// at once.
TEST(LazyLibrary, CallsTheLibrarysOwnFunctionFromEveryThreadAtOnce) {
    const unsigned char check[] = "123456789";
    EXPECT_EQ(lz::crc32(0UL, check, 9U), 0xCBF43926UL);

    LazyLibrary fresh("libz.so.1");
    std::atomic<int> same{0};
    std::vector<std::thread> threads;
    std::atomic<void*> seen{nullptr};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            void* address = fresh.require("crc32");
            void* expected = nullptr;
            if (!seen.compare_exchange_strong(expected, address) && expected == address) ++same;
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_NE(seen.load(), nullptr);
    EXPECT_EQ(same.load(), 7) << "every thread finds the one opened library";
}

// A library or function that is not there is an error that names it, every time it is asked, never
// a crash at the call.
TEST(LazyLibrary, AMissingLibraryOrFunctionIsAnErrorThatNamesIt) {
    struct Case {
        const char* library;
        const char* function;
        const char* named;
    };
    const Case cases[] = {
        {"libpalvenor-not-installed.so.7", "anything", "libpalvenor-not-installed.so.7"},
        {"libz.so.1", "palvenor_no_such_function", "palvenor_no_such_function"},
    };
    for (const Case& c : cases) {
        LazyLibrary lib(c.library);
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                lib.require(c.function);
                ADD_FAILURE() << c.library << " " << c.function << " was found";
            } catch (const LazyLibraryError& e) {
                EXPECT_TRUE(e.message().contains(QString::fromLatin1(c.named))) << e.message().toStdString();
                EXPECT_STREQ(e.what(), e.message().toStdString().c_str());
            }
        }
    }
}
