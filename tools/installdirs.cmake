# make install, before any file is put in place: notes in VYN_RECORD the
# folders that the install is about to make (those on the way to its files
# that do not exist yet), so that make uninstall removes those and no other.
# Folders noted by an earlier install that are still there stay noted.
# Set before the include: VYN_FILES (rel1|rel2|..., relative to the prefix)
# and VYN_RECORD; CMAKE_INSTALL_PREFIX is that of the install.
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  return()  # a staged install (a package's): make uninstall never takes it back
endif()
set(made "")
if(EXISTS "${VYN_RECORD}")
  file(STRINGS "${VYN_RECORD}" noted)
  foreach(d IN LISTS noted)
    if(IS_DIRECTORY "${d}")
      list(APPEND made "${d}")
    endif()
  endforeach()
endif()
string(REPLACE "|" ";" files "${VYN_FILES}")
foreach(f IN LISTS files)
  get_filename_component(d "${CMAKE_INSTALL_PREFIX}/${f}" DIRECTORY)
  while(d AND NOT EXISTS "${d}")
    list(APPEND made "${d}")
    get_filename_component(d "${d}" DIRECTORY)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES made)
list(JOIN made "\n" text)
if(made)
  string(APPEND text "\n")
endif()
file(WRITE "${VYN_RECORD}" "${text}")
