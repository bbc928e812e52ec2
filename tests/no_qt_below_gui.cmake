# Fails where Qt is linked below the GUI layer: in the link lists of the libraries under
# platform/gui (LINKS, written at generation: "library: its libraries"), or among the shared
# libraries tillora-ctl needs (CTL, read with readelf -d). Run as
#   cmake -DLINKS=below_gui_links.txt -DCTL=tillora-ctl -P no_qt_below_gui.cmake
file(STRINGS "${LINKS}" lines)
set(found "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^:]+): .*Qt")
    string(APPEND found "  ${line}\n")
  endif()
endforeach()
execute_process(COMMAND readelf -d "${CTL}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "readelf could not read ${CTL}")
endif()
string(REGEX MATCHALL "Shared library: \\[[^]]*Qt[^]]*\\]" qt_needed "${dynamic}")
foreach(needed IN LISTS qt_needed)
  string(APPEND found "  tillora-ctl needs ${needed}\n")
endforeach()
if(found)
  message(FATAL_ERROR "Qt below the GUI layer:\n${found}")
endif()
list(LENGTH lines libraries)
message(STATUS "no Qt in ${libraries} libraries below the GUI, nor in tillora-ctl")
