// A private folder in the temporary folder for one benchmark program, made on first use and
// removed with everything in it when the program ends, so that no run leaves files behind.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/file_io.h"

inline const std::string& BenchTempFolder() {
    static const struct SFolder {
        std::string path;
        SFolder() {
            std::string pattern = nimbrel::platform::TempFolder() + "/nimbrel-bench-XXXXXX";
            if (::mkdtemp(pattern.data()) == nullptr) {
                std::perror("mkdtemp");
                std::abort();
            }
            path = pattern;
        }
        ~SFolder() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } folder;
    return folder.path;
}
