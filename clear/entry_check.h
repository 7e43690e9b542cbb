// The check that logclear's handle holds the current directory's own entry.
#pragma once

#include <cstddef>

// Compares two runs of characters as file names compare: ordinally,
// ignoring case.
using NameEquals = bool (*)(const wchar_t* a, std::size_t a_size, const wchar_t* b,
                            std::size_t b_size);

// Whether the final path of the log's handle is the current directory's
// final path with `\name` after it, so that the handle holds the entry
// `name` of the directory itself and not what a link there leads to. The
// sizes are what GetFinalPathNameByHandleW returned for buffers of
// `capacity` characters: 0 where the path could not be had, `capacity` or
// more where it did not fit. Either way the answer is no.
bool IsEntryOfDirectory(const wchar_t* log, std::size_t log_size, const wchar_t* dir,
                        std::size_t dir_size, std::size_t capacity, const wchar_t* name,
                        NameEquals equals);
