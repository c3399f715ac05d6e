// Runs a Python 3 script on bytes and returns the bytes it writes: Python's own zlib
// module and struct parser serve as an independent reader and writer of frames.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

namespace python_runner {

inline bool Available() {
    static const bool ok = std::system("python3 -c 'import zlib, struct' >/dev/null 2>&1") == 0;
    return ok;
}

// A fresh private folder for one run's files.
inline std::string TempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/nimbrel-py-XXXXXX";
    if (!::mkdtemp(pattern.data())) return {};
    return pattern;
}

// Runs `script` as `python3 script.py in out args...`; the result is the content of `out`,
// or nothing when the script failed (its message goes to the test's stderr).
inline std::optional<std::string> Run(const std::string& script, const std::string& input,
                                      const std::string& args = "") {
    const std::string dir = TempFolder();
    if (dir.empty()) return std::nullopt;
    const std::string scriptPath = dir + "/script.py", in = dir + "/in", out = dir + "/out";
    std::ofstream(scriptPath, std::ios::binary) << script;
    std::ofstream(in, std::ios::binary) << input;
    const std::string command = "python3 " + scriptPath + " " + in + " " + out + " " + args;
    const int rc = std::system(command.c_str());
    std::optional<std::string> result;
    if (rc == 0) {
        std::ifstream f(out, std::ios::binary);
        result = std::string(std::istreambuf_iterator<char>(f), {});
    }
    std::remove(scriptPath.c_str());
    std::remove(in.c_str());
    std::remove(out.c_str());
    ::rmdir(dir.c_str());
    return result;
}

}  // namespace python_runner
