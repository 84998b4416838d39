# What `cmake --install` puts in place: the programs and their manual pages,
# nothing of the tests or the sample site. Included last, so every program
# target exists.
include(GNUInstallDirs)

install(TARGETS sitegauge RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET sitegauge-report)
  install(TARGETS sitegauge-report RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
add_subdirectory(${PROJECT_SOURCE_DIR}/man ${PROJECT_BINARY_DIR}/man)
