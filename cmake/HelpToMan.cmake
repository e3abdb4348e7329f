# Makes one gzipped manual page from a program's --help with help2man (run at build time by
# cmake/Install.cmake):
#
#   cmake -DHELP2MAN=... -DGZIP=... -DPROGRAM=... -DNAME=... -DSUMMARY=... -DVERSION=...
#         -DOUTPUT=NAME.1.gz [-DCOMMANDS=ON] [-DSECTIONS=FILE.h2m] -P HelpToMan.cmake
#
# SECTIONS is a help2man include file with the sections --help does not give (EXIT STATUS,
# ENVIRONMENT, FILES, SEE ALSO).
#
# With COMMANDS, the page also holds a COMMANDS section with the --help of every command the
# program's --help lists under "commands:", so that `man kestrova` describes each subcommand.
get_filename_component(out_dir ${OUTPUT} DIRECTORY)
set(page ${out_dir}/${NAME}.1)
set(include_args)

# roff text shown as written: backslashes escaped, and no line taken for a request.
function(as_roff text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

if(COMMANDS)
  execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} --help failed (${status})")
  endif()
  string(REGEX MATCH "[Cc]ommands:\n(  [^\n]*\n)+" list "${help}")
  string(REGEX MATCHALL "\n  [a-z][a-z0-9-]*" names "${list}")
  set(section "[COMMANDS]\n")
  foreach(n ${names})
    string(STRIP "${n}" n)
    execute_process(COMMAND ${PROGRAM} ${n} --help OUTPUT_VARIABLE text
                    ERROR_VARIABLE text RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${PROGRAM} ${n} --help failed (${status})")
    endif()
    as_roff("${text}" text)
    string(APPEND section ".SS \"${NAME} ${n}\"\n.nf\n${text}.fi\n")
  endforeach()
  file(WRITE ${page}.include "${section}")
  set(include_args --include=${page}.include)
endif()
if(SECTIONS AND EXISTS ${SECTIONS})
  list(APPEND include_args --include=${SECTIONS})
endif()

execute_process(
  COMMAND ${HELP2MAN} --no-info --no-discard-stderr --section=1 --version-string=${VERSION}
          --name=${SUMMARY} ${include_args} --output=${page} ${PROGRAM}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man could not make the page of ${PROGRAM}")
endif()
execute_process(COMMAND ${GZIP} -9 -n -f ${page} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${page}")
endif()
