// Fails when a source file holds a co_await shape that GCC 12 compiles wrongly
// (see CoroutineShapes.h). Arguments: files, or folders searched for C++ files.
#include "CoroutineShapes.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

bool isSource(const fs::path &path)
{
    const std::string ext = path.extension().string();
    return ext == ".cpp" || ext == ".h" || ext == ".hpp" || ext == ".cc";
}

int checkFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << path.string() << ": cannot be read\n";
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    const auto findings = CoroutineShapes::find(text.str());
    for (const auto &finding : findings) {
        std::cerr << path.string() << ':' << finding.line << ": co_await in " << finding.shape
                  << ", which GCC 12 compiles wrongly: put the awaited value in a local first\n";
    }
    return int(findings.size());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::cerr << "usage: check_coroutine_shapes <file or folder>...\n";
        return 2;
    }
    int found = 0;
    int files = 0;
    for (int i = 1; i < argc; ++i) {
        const fs::path root(argv[i]);
        std::error_code error;
        if (fs::is_directory(root, error)) {
            for (const auto &entry : fs::recursive_directory_iterator(root)) {
                if (entry.is_regular_file() && isSource(entry.path())) {
                    found += checkFile(entry.path());
                    ++files;
                }
            }
        } else if (fs::is_regular_file(root, error)) {
            found += checkFile(root);
            ++files;
        } else {
            std::cerr << root.string() << ": no such file or folder\n";
            return 2;
        }
    }
    if (found > 0) {
        std::cerr << found << " co_await shape(s) to rewrite\n";
        return 1;
    }
    std::cout << files << " files checked, no co_await in a condition\n";
    return 0;
}
