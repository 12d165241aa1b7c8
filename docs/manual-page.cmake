# cmake -P: splices the option list and the version into the manual
# page's source.  Needs SOURCE, OPTIONS (the Markdown list), VERSION, OUT.
file(READ ${SOURCE} page)
file(READ ${OPTIONS} options)
string(REPLACE "@KELMO_OPTIONS@" "${options}" page "${page}")
string(REPLACE "@KELMO_VERSION@" "${VERSION}" page "${page}")
file(WRITE ${OUT} "${page}")
