// What a path given on the command line is, said against what was expected.
#pragma once

#include <string>

#include "board/problem.h"

namespace kelmo {

enum class PathWant {
    directory,  // an existing directory
    file,       // an existing regular file
    new_file,   // a regular file, or none yet in an existing directory
};

// Nothing when path is what is wanted; otherwise one line starting with
// what (such as "users file") and the path, saying what it is instead.
Problem path_problem(const std::string &path, PathWant want, const std::string &what);

}  // namespace kelmo
