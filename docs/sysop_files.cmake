# cmake -DMKBBS=<mkbbs> -DWORK=<scratch dir> -DOUT=<dir> -P sysop_files.cmake
# Writes a demo installation into WORK and copies the sysop's files of its door directory
# into OUT.
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${MKBBS} --quiet ${WORK} RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "mkbbs failed (${rc})")
endif()
file(MAKE_DIRECTORY ${OUT})
foreach(f BRIVOHLP.lst BRIVOSCN.lst brivohld.lst brivo.mnu)
  file(COPY_FILE ${WORK}/c/BRIVO/${f} ${OUT}/${f})
endforeach()
file(REMOVE_RECURSE ${WORK})
