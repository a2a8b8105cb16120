# uPlot, the chart library of the page: the npm package at a pinned version, fetched once into
# the build tree with `npm pack` (no network at run time: the program embeds its two files).
set(VELMOR_UPLOT_VERSION "1.6.32" CACHE STRING "Version of the npm package uplot embedded in velmor serve")

function(velmor_fetch_uplot out_js out_css)
  set(dir ${PROJECT_BINARY_DIR}/uplot-${VELMOR_UPLOT_VERSION})
  set(js ${dir}/package/dist/uPlot.iife.min.js)
  set(css ${dir}/package/dist/uPlot.min.css)
  if(NOT EXISTS ${js} OR NOT EXISTS ${css})
    find_program(VELMOR_NPM npm)
    if(NOT VELMOR_NPM)
      message(FATAL_ERROR "velmor serve embeds the chart library uPlot, fetched with npm at configure time: "
                          "npm was not found; install it (Debian: apt-get install npm) and configure again")
    endif()
    file(MAKE_DIRECTORY ${dir})
    execute_process(COMMAND ${VELMOR_NPM} pack uplot@${VELMOR_UPLOT_VERSION} --pack-destination ${dir} --silent
                    WORKING_DIRECTORY ${dir} RESULT_VARIABLE status OUTPUT_VARIABLE packed ERROR_VARIABLE why
                    OUTPUT_STRIP_TRAILING_WHITESPACE TIMEOUT 300)
    if(NOT status EQUAL 0 OR NOT EXISTS ${dir}/uplot-${VELMOR_UPLOT_VERSION}.tgz)
      message(FATAL_ERROR "velmor serve embeds the chart library uPlot: `npm pack uplot@${VELMOR_UPLOT_VERSION}` "
                          "failed (is the machine offline or the npm registry unreachable?). npm said: ${why}\n"
                          "Connect to the registry, or put the package's uplot-${VELMOR_UPLOT_VERSION}.tgz into ${dir}, "
                          "and configure again")
    endif()
    file(ARCHIVE_EXTRACT INPUT ${dir}/uplot-${VELMOR_UPLOT_VERSION}.tgz DESTINATION ${dir})
    if(NOT EXISTS ${js} OR NOT EXISTS ${css})
      message(FATAL_ERROR "uplot-${VELMOR_UPLOT_VERSION}.tgz holds no dist/uPlot.iife.min.js and dist/uPlot.min.css")
    endif()
  endif()
  set(${out_js} ${js} PARENT_SCOPE)
  set(${out_css} ${css} PARENT_SCOPE)
endfunction()
