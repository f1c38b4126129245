// Where a conflict copy goes: beside the file, with the local time in its name.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace ostrel::engine {

// The local time as "%Y-%m-%d %H-%M", e.g. "2024-05-31 14-07".
std::string conflict_stamp(std::chrono::system_clock::time_point time);

// The copy's relative path for the file at `path`: "report.docx" becomes
// "report (конфликт, ПК {stamp}).docx", split at the last "." unless the only dot is the first
// character (".bashrc (конфликт, ПК {stamp})"); the copy stays in the file's folder.
std::string conflict_copy_path(std::string_view path, std::string_view stamp);

}  // namespace ostrel::engine
