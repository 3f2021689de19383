// The design cache folder: kept bytes come back whole or not at all, and a constant-Q transform
// gives the same bits whether its filters were designed, read back, or designed again over a
// damaged file.
#include "dsp/cqt.h"
#include "dsp/cqt_filters.h"
#include "dsp/design_cache.h"
#include "dsp/fft.h"

#include "support/signals.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace sorvana::dsp {
namespace {

namespace fs = std::filesystem;

// Sets the folder for one test and clears it afterwards (the analysis sets its own).
class DesignFolder {
public:
    explicit DesignFolder(const fs::path& folder) : previous_(design_cache_folder()) { set_design_cache_folder(folder); }
    ~DesignFolder() { set_design_cache_folder(previous_); }

private:
    fs::path previous_;
};

std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path());
    return out;
}

TEST(DesignCache, KeptBytesComeBackWholeOrNotAtAll) {
    test::TempDir dir;
    const fs::path folder = dir / "designs";
    {
        const DesignFolder none{fs::path()};
        store_design("a.bin", "ignored");
        EXPECT_FALSE(load_design("a.bin"));
    }
    const DesignFolder scoped(folder);
    EXPECT_FALSE(load_design("missing.bin"));
    store_design("a.bin", std::string("one\0two", 7));
    ASSERT_EQ(load_design("a.bin"), std::string("one\0two", 7));
    store_design("a.bin", "");
    EXPECT_EQ(load_design("a.bin"), "");
    // Names that could leave the folder or hide are refused.
    for (const char* name : {"../a.bin", "A.bin", ".hidden", "", "a/b"}) {
        store_design(name, "x");
        EXPECT_FALSE(load_design(name)) << name;
    }
    EXPECT_EQ(files_in(folder).size(), 1u);  // no temporary file left behind

    const std::string whole = test::read_file(folder / "a.bin");
    store_design("b.bin", "payload");
    const std::string kept = test::read_file(folder / "b.bin");
    struct Damage {
        const char* what;
        std::string bytes;
    };
    std::string flipped = kept;
    flipped[2] ^= 0x40;
    const Damage cases[] = {
        {"cut short", kept.substr(0, kept.size() - 1)},
        {"a changed byte", flipped},
        {"empty", ""},
        {"another file's bytes appended", kept + whole},
    };
    for (const Damage& c : cases) {
        test::write_file(folder / "b.bin", c.bytes);
        EXPECT_FALSE(load_design("b.bin")) << c.what;
    }
}

TEST(DesignCache, ConstantQFiltersReadBackGiveTheSameBits) {
    test::TempDir dir;
    const std::vector<float> y = test::sine(196.0, 3.0, 0.5, 22050);
    // A tuning no other test uses: its filters are designed here first.
    constexpr double tuning = 0.137;
    auto transform = [&] {
        forget_cqt_plans();
        return cqt_magnitude(y, 22050, 2048, 32.70319566257483, 252, 36, tuning);
    };
    Matrix designed;
    {
        const DesignFolder none{fs::path()};
        designed = transform();
    }
    const DesignFolder scoped(dir.path());
    const Matrix stored = transform();
    ASSERT_EQ(files_in(dir.path()).size(), 1u);
    const fs::path kept = files_in(dir.path()).front();
    const std::string bytes = test::read_file(kept);
    const Matrix read_back = transform();
    EXPECT_EQ(stored.data, designed.data);
    EXPECT_EQ(read_back.data, designed.data);

    // A damaged file is designed again and replaced.
    test::write_file(kept, bytes.substr(0, bytes.size() / 2));
    EXPECT_EQ(transform().data, designed.data);
    EXPECT_EQ(test::read_file(kept), bytes);
    forget_cqt_plans();
}

TEST(DesignCache, NewFftSizesKeepThePlannersWisdom) {
    test::TempDir dir;
    const DesignFolder scoped(dir.path());
    const RealFft fft(1234);  // a size nothing else plans
    bool wisdom = false;
    for (const fs::path& p : files_in(dir.path())) {
        wisdom = wisdom || (p.filename().string().rfind("fftw-estimate-", 0) == 0 && load_design(p.filename().string()));
    }
    EXPECT_TRUE(wisdom);
}

}  // namespace
}  // namespace sorvana::dsp
