# Fails when a source file includes a header of a folder above its own. Run by the build
# (target layer_check) and by ctest; docs/architecture.md explains the order.
#   cmake -DROOT=<source dir> -P check_layers.cmake
# Rank of each folder: a folder may include its own rank or lower, except that folders of
# one rank above the engine stand side by side and may not include each other.
set(rank_platform 0)
set(rank_base 1)
set(rank_engine 2)
set(rank_media 3)
set(rank_telephony 4)
set(rank_builtins 4)
set(rank_db 4)
set(rank_coord 4)
set(rank_monitor 5)
set(rank_app 6)
set(folders platform base engine media telephony builtins db coord monitor app)

set(violations "")
foreach(folder ${folders})
  file(GLOB_RECURSE sources "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.cpp")
  foreach(source ${sources})
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"[a-z_]+/")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([a-z_]+)/.*" "\\1" target "${line}")
      if(NOT DEFINED rank_${target} OR target STREQUAL folder)
        continue()
      endif()
      set(bad FALSE)
      if(rank_${target} GREATER rank_${folder})
        set(bad TRUE)
      elseif(rank_${target} EQUAL rank_${folder})
        set(bad TRUE)  # side by side
      endif()
      if(bad)
        file(RELATIVE_PATH rel "${ROOT}" "${source}")
        string(APPEND violations "  ${rel} includes ${target}/ (${line})\n")
      endif()
    endforeach()
  endforeach()
endforeach()

# Inside the telephony layer the board driver reaches the software board only through the
# board library interface: telephony/board/ never includes telephony/soft_board/.
file(GLOB_RECURSE driver_sources "${ROOT}/telephony/board/*.h" "${ROOT}/telephony/board/*.cpp")
foreach(source ${driver_sources})
  file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"telephony/soft_board/")
  foreach(line ${lines})
    file(RELATIVE_PATH rel "${ROOT}" "${source}")
    string(APPEND violations "  ${rel} includes telephony/soft_board/ (${line})\n")
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "Includes against the layer order "
    "(platform < base < engine < media < telephony|builtins|db|coord < monitor < app):\n"
    "${violations}")
endif()
