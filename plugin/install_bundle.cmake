# Copies the built bundle (BUNDLE) to ~/.lv2/orlundfey.lv2, with HOME as it is when the
# target runs, not when the build tree was configured. The copy is made beside the old
# bundle and renamed over it, so a copy that fails leaves the installed one whole.
if("$ENV{HOME}" STREQUAL "")
  message(FATAL_ERROR "install-plugin: HOME is not set")
endif()
set(dest "$ENV{HOME}/.lv2/orlundfey.lv2")
set(temp "${dest}.new")
file(REMOVE_RECURSE "${temp}")
file(MAKE_DIRECTORY "$ENV{HOME}/.lv2")
file(COPY "${BUNDLE}/" DESTINATION "${temp}")
file(REMOVE_RECURSE "${dest}")
file(RENAME "${temp}" "${dest}")
message("Installed ${dest}")
