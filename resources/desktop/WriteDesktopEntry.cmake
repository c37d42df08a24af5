# Run by `cmake --install`: writes the desktop entry with the full path of the
# program under the prefix chosen at install time, so menus start this copy
# even when its bin folder is not on PATH.
# In: CORVANE_DESKTOP_TEMPLATE, CORVANE_BUNDLE_ID, CORVANE_PRODUCT_NAME,
#     CORVANE_BINDIR, CORVANE_DATADIR, and the install's CMAKE_INSTALL_PREFIX.
if(IS_ABSOLUTE "${CORVANE_BINDIR}")
  set(_program "${CORVANE_BINDIR}/corvane")
else()
  set(_program "${CMAKE_INSTALL_PREFIX}/${CORVANE_BINDIR}/corvane")
endif()
if(IS_ABSOLUTE "${CORVANE_DATADIR}")
  set(_applications "${CORVANE_DATADIR}/applications")
else()
  set(_applications "${CMAKE_INSTALL_PREFIX}/${CORVANE_DATADIR}/applications")
endif()

# Exec: a quoted argument (\ " ` $ take a backslash inside the quotes), then
# the string escape that doubles every backslash; a literal % is written twice.
set(_exec "${_program}")
string(REPLACE "\\" "\\\\" _exec "${_exec}")
string(REPLACE "\"" "\\\"" _exec "${_exec}")
string(REPLACE "`" "\\`" _exec "${_exec}")
string(REPLACE "$" "\\$" _exec "${_exec}")
string(REPLACE "\\" "\\\\" _exec "${_exec}")
string(REPLACE "%" "%%" _exec "${_exec}")
set(CORVANE_DESKTOP_EXEC "\"${_exec}\"")
string(REPLACE "\\" "\\\\" CORVANE_DESKTOP_TRYEXEC "${_program}")

set(_entry "$ENV{DESTDIR}${_applications}/${CORVANE_BUNDLE_ID}.desktop")
configure_file("${CORVANE_DESKTOP_TEMPLATE}" "${_entry}" @ONLY)
message(STATUS "Installing: ${_entry}")
