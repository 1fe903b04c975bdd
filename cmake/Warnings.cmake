# Warnings are errors on our own code; call trx_warnings(target) for every target we build.
# TRX_WERROR=OFF lets a compiler newer than Debian 12's build past warnings it is the first to raise.
option(TRX_WERROR "Treat warnings as errors" ON)
function(trx_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(TRX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Collect a folder's sources; new files are picked up on the next build.
function(trx_glob out dir)
  file(GLOB _files CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  set(${out} ${_files} PARENT_SCOPE)
endfunction()
