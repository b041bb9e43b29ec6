// A fresh folder under the system's temporary folder ($TMPDIR or /tmp on
// Linux, %TEMP% on Windows), removed with everything in it at the end of its
// scope: for the tests of both builds.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace zapis::test {

class TempDir {
 public:
  TempDir() {
    // Tests of several processes run at once: a name is taken only by the
    // one whose create_directory makes it, so a clash just tries the next.
    static std::atomic<unsigned> counter{0};
    const auto base = std::filesystem::temp_directory_path();
    const auto stamp = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; attempt < 1000; ++attempt) {
      const std::string name =
          "zapis-test-" + std::to_string(stamp % 1000000007ULL) + "-" + std::to_string(counter++);
      if (std::filesystem::create_directory(base / name)) {
        path_ = base / name;
        return;
      }
    }
    throw std::runtime_error("no fresh folder could be made under " + base.string());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace zapis::test
