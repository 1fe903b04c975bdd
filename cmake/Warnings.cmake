# Warnings are errors on our own code; call trx_warnings(target) for every target we build.
function(trx_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# Collect a folder's sources; new files are picked up on the next build.
function(trx_glob out dir)
  file(GLOB _files CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  set(${out} ${_files} PARENT_SCOPE)
endfunction()
