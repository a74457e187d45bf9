# The folder listing and the source directory dialog.
jubilo_add_test(tst_sourcefolder SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_sourcefolder.cpp LIBS Jubilo::Library)
jubilo_add_test(tst_opendialog SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_opendialog.cpp LIBS Jubilo::Library GUI)
