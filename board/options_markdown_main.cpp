// kelmo-options-markdown: prints the option table as Markdown, for the
// manual page made at build time.
#include <iostream>

#include "board/options.h"

int main()
{
    std::cout << kelmo::options_markdown();
    return std::cout ? 0 : 1;
}
