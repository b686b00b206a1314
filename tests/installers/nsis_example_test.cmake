# Builds the README's NSIS example with makensis, runs the installer
# silently under Wine for a job list that succeeds and for one with a
# failing job, and checks what it wrote into its summary: the exit code
# ExecWait gave and what ReadINIStr read from the status and the job lines.
#
# -DREADME, -DPROGRAM (fileplacer.exe), -DMAKENSIS, -DWINE, -DWINEPATH,
# -DWORK (a folder of the test's own).

if(NOT MAKENSIS OR NOT EXISTS "${MAKENSIS}")
  message("SKIPPED: makensis is not installed (Debian package nsis)")
  return()
endif()

# The example is the README's one code block marked nsis.
file(READ "${README}" readme)
string(FIND "${readme}" "```nsis\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR "the README holds no NSIS example")
endif()
math(EXPR start "${start} + 8")
string(SUBSTRING "${readme}" ${start} -1 rest)
string(FIND "${rest}" "```" end)
string(SUBSTRING "${rest}" 0 ${end} script)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/app" "${WORK}/new")
file(WRITE "${WORK}/update.nsi" "${script}")
file(COPY "${PROGRAM}" DESTINATION "${WORK}")
get_filename_component(exe_name "${PROGRAM}" NAME)
get_filename_component(exe_stem "${PROGRAM}" NAME_WE)
file(WRITE "${WORK}/${exe_stem}.ini" "[COPY]\r\nExitCodes=1\r\nReport=1\r\n")

function(windows_name out path)
  execute_process(COMMAND "${WINEPATH}" -w "${path}" OUTPUT_VARIABLE name
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "winepath failed for ${path}")
  endif()
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

windows_name(w_work "${WORK}")
set(w_exe "${w_work}\\${exe_name}")
set(w_list "${w_work}\\jobs.txt")
set(w_summary "${w_work}\\summary.ini")

# The Wine here runs 64-bit programs only (no 32-bit support installed), so
# the installer is built for amd64 rather than NSIS's default x86; the
# script is the same.
execute_process(COMMAND "${MAKENSIS}" -V2 "-XTarget amd64-unicode" "-DFILEPLACER=${w_exe}" "-DJOBLIST=${w_list}"
                        "-DSUMMARY=${w_summary}" update.nsi
                WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE failed OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
if(failed OR NOT EXISTS "${WORK}/update.exe")
  message(FATAL_ERROR "makensis failed:\n${out}")
endif()

# Runs the installer on a list of the given jobs (source;target pairs of
# names under WORK) and checks the summary's keys.
function(run_installer label jobs expected)
  file(REMOVE "${WORK}/summary.ini" "${WORK}/jobs.txt.status" "${WORK}/jobs.txt.jobs")
  set(list "${w_work}\\result.txt\r\n")
  foreach(job IN LISTS jobs)
    string(REPLACE "|" ";" pair "${job}")
    list(GET pair 0 source)
    list(GET pair 1 target)
    string(APPEND list "${w_work}\\${source}\r\n${w_work}\\${target}\r\n")
  endforeach()
  file(WRITE "${WORK}/jobs.txt" "${list}")
  execute_process(COMMAND "${WINE}" "${WORK}/update.exe" /S
                  WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE code)
  if(NOT EXISTS "${WORK}/summary.ini")
    message(FATAL_ERROR "${label}: the installer wrote no summary (it ended with ${code})")
  endif()
  file(READ "${WORK}/summary.ini" summary)
  string(REPLACE "\r" "" summary "${summary}")
  foreach(pair IN LISTS expected)
    if(NOT summary MATCHES "\n${pair}\n")
      message(FATAL_ERROR "${label}: expected ${key}=${value} in the summary:\n${summary}")
    endif()
  endforeach()
  set(summary "${summary}" PARENT_SCOPE)
endfunction()

file(WRITE "${WORK}/new/a.dll" "new a")
file(WRITE "${WORK}/new/b.dll" "new b")
file(WRITE "${WORK}/app/a.dll" "old a")

run_installer("a list that succeeds" "new\\a.dll|app\\a.dll;new\\b.dll|app\\b.dll"
              "ExitCode=0;Done=2;Failed=0;Applied=all;FirstFailed=")
file(READ "${WORK}/app/a.dll" a)
file(READ "${WORK}/result.txt" result HEX)
if(NOT a STREQUAL "new a" OR NOT result STREQUAL "4f4b0d0a")  # "OK" CR LF
  message(FATAL_ERROR "a list that succeeds: the copy or OK is missing")
endif()

run_installer("a list with a failing job"
              "new\\a.dll|app\\a.dll;new\\missing.dll|app\\c.dll;new\\b.dll|app\\b.dll"
              "ExitCode=1;Done=3;Failed=1;Applied=some")
if(NOT summary MATCHES "FirstFailed=[^\n]*\"job\":2,[^\n]*missing.dll[^\n]*\"outcome\":\"failed\"")
  message(FATAL_ERROR "a list with a failing job: the failed job's line was not read:\n${summary}")
endif()
message(STATUS "the README's NSIS example saw both lists right")
