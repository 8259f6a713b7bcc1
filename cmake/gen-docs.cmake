# Writes the manual page and the completion scripts by asking the built
# executable, which makes them from its command table.
#   cmake -DEXE=<halvanectl> -DOUT=<dir> -P gen-docs.cmake
set(ENV{HALVANE_NO_UPDATE_CHECK} 1)
file(MAKE_DIRECTORY ${OUT})
foreach(pair "__manpage;halvanectl.1" "completion;bash;halvanectl.bash" "completion;zsh;_halvanectl"
             "completion;fish;halvanectl.fish")
  list(POP_BACK pair file)
  execute_process(COMMAND ${EXE} ${pair} OUTPUT_FILE ${OUT}/${file}.tmp RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${EXE} ${pair} failed: ${rc}")
  endif()
  file(RENAME ${OUT}/${file}.tmp ${OUT}/${file})
endforeach()
