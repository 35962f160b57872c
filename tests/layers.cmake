# Writes, for each library, the folders whose headers it may include, as the link graph gives
# them (its own folder, the libraries it links, and what those pass on publicly), and adds the
# CTest check that every source file of src/ keeps to it.
get_property(zabrel_libraries GLOBAL PROPERTY ZABREL_LIBRARIES)

# The libraries of ours that `target` links through `property` (LINK_LIBRARIES: its own links;
# INTERFACE_LINK_LIBRARIES: what it passes on), with what each of those passes on publicly.
function(zabrel_reached target property out)
  set(result "")
  get_target_property(links ${target} ${property})
  if(links)
    foreach(link IN LISTS links)
      if(link IN_LIST zabrel_libraries)
        list(APPEND result ${link})
        zabrel_reached(${link} INTERFACE_LINK_LIBRARIES more)
        list(APPEND result ${more})
      endif()
    endforeach()
  endif()
  list(REMOVE_DUPLICATES result)
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

set(allowed_lines "")
foreach(library IN LISTS zabrel_libraries)
  get_property(folder GLOBAL PROPERTY ZABREL_FOLDER_${library})
  zabrel_reached(${library} LINK_LIBRARIES seen)
  list(PREPEND seen ${library})
  list(REMOVE_DUPLICATES seen)
  set(folders "")
  foreach(item IN LISTS seen)
    get_property(item_folder GLOBAL PROPERTY ZABREL_FOLDER_${item})
    list(APPEND folders ${item_folder})
  endforeach()
  list(JOIN folders "," joined)
  string(APPEND allowed_lines "${folder}=${joined}\n")
endforeach()
file(WRITE "${PROJECT_BINARY_DIR}/layers/allowed.txt" "${allowed_lines}")

add_test(NAME layers.no_upward_include
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}/src -DALLOWED=${PROJECT_BINARY_DIR}/layers/allowed.txt
          -P ${CMAKE_CURRENT_SOURCE_DIR}/layers_check.cmake)
