# Build time: precompiled headers, unity batches and one test entry per program.
# docs/architecture.md ("Build") says how they fit together and how to read .ninja_log.

option(PALVENOR_PCH "Precompile the third-party headers (Qt, QCoro, standard library, GoogleTest)" ON)
option(PALVENOR_UNITY "Compile the layers with many small sources in unity batches" ON)
set(PALVENOR_UNITY_BATCH 16 CACHE STRING "Sources per unity batch")
option(PALVENOR_LLD "Link with LLVM's lld where the compiler can use it" ON)

# GNU ld spent about a tenth of a cold build's CPU on links (about 30 s for the feature test
# program alone, with its debug sections); lld links the same program in under 5 s.
if(PALVENOR_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=lld" PALVENOR_HAS_LLD)
  if(PALVENOR_HAS_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# Headers nearly every source reads and nobody here edits. Project headers stay out: a change to
# one of them would rebuild the precompiled header and everything behind it.
set(PALVENOR_PCH_HEADERS
  <algorithm> <chrono> <exception> <functional> <map> <memory> <mutex> <optional> <set>
  <stdexcept> <string> <string_view> <utility> <variant> <vector>
  <QByteArray> <QColor> <QDateTime> <QDir> <QEvent> <QFile> <QHash> <QList> <QObject> <QPointer>
  <QSet> <QString> <QStringList> <QTimer> <QVariant>
  <QApplication> <QHBoxLayout> <QLabel> <QLineEdit> <QMouseEvent> <QPainter> <QPushButton>
  <QToolButton> <QVBoxLayout> <QWidget>
  <qcoro/qcorotask.h>)
set(PALVENOR_PCH_TEST_HEADERS ${PALVENOR_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)

# A precompiled header only serves compilations with the same flags and the same macros as far as
# its headers read them, so there is one per kind: APP (Qt, QCoro, standard library; donor
# palvenor_core, which every target links anyway) and TEST (the same plus GoogleTest; donor
# palvenor_test_pch, a program that only exists to build it). REUSE_FROM makes the user depend on
# the donor target, so the donors are chosen to add no real work to any build. GCC falls back to
# the plain headers, with a -Winvalid-pch warning, when a user's flags do not match.
# The test programs' own code is compiled without optimisation: it only drives the layers, which
# keep the build's level, and at -O2 it cost about a third more compile time for no faster test.
# Set on the precompiled header's donor and on every user alike, so the header keeps serving them.
set(PALVENOR_TEST_CODE_OPT "-O0" CACHE STRING "Optimisation of the test programs' own code")
function(palvenor_test_code_flags target kind)
  if(kind STREQUAL "TEST" AND PALVENOR_TEST_CODE_OPT)
    target_compile_options(${target} PRIVATE ${PALVENOR_TEST_CODE_OPT})
  endif()
endfunction()

function(palvenor_use_pch target kind)
  palvenor_test_code_flags(${target} ${kind})
  if(NOT PALVENOR_PCH)
    return()
  endif()
  get_property(_donor GLOBAL PROPERTY PALVENOR_PCH_DONOR_${kind})
  if(NOT _donor)
    message(FATAL_ERROR "no precompiled-header donor for ${kind} yet (declare it before ${target})")
  endif()
  if(_donor STREQUAL target)
    return()
  endif()
  target_precompile_headers(${target} REUSE_FROM ${_donor})
endfunction()

function(palvenor_pch_donor target kind)
  palvenor_test_code_flags(${target} ${kind})
  if(NOT PALVENOR_PCH)
    return()
  endif()
  if(kind STREQUAL "TEST")
    target_precompile_headers(${target} PRIVATE ${PALVENOR_PCH_TEST_HEADERS})
  else()
    target_precompile_headers(${target} PRIVATE ${PALVENOR_PCH_HEADERS})
  endif()
  set_property(GLOBAL PROPERTY PALVENOR_PCH_DONOR_${kind} ${target})
endfunction()

# Unity batches for a target. Sources in one batch share a translation unit, so two files of a
# batch must not define the same name at file scope or in an anonymous namespace. A file that has
# to stays out of the batches: either it is named *_nounity.cpp, or it matches one of
# PALVENOR_UNITY_EXCLUDE (paths below the source folder, as regular expressions).
set(PALVENOR_UNITY_EXCLUDE
  # kIdsPerQuery in an anonymous namespace, as in brands_dao.cpp
  "^src/database/daos/(price_list|products)_dao\\.cpp$"
  # kHome in an anonymous namespace, as in route_permissions.cpp and app_shell_page_bar.cpp
  "^src/core/router/app_router\\.cpp$"
  # g_mutex in an anonymous namespace, as in error_capture.cpp
  "^src/core/services/app_paths\\.cpp$"
  # kTag in an anonymous namespace, as in boot_marker.cpp
  "^src/core/services/background_services\\.cpp$"
  # brand(id, name, folded) would be ambiguous with dao_brands_test.cpp's brand(id, name, org)
  "^tests/database/dao_pattern_test\\.cpp$"
  # bytes({...}) in an anonymous namespace, as in esc_pos_builder_test.cpp
  "^tests/hardware/virtual_printer_test\\.cpp$"
  # a namespace-wide "using namespace" would reach the files batched after them
  "^src/features/promotions/data/promotion_(grpc_datasource|repository)\\.cpp$"
  "^src/features/price_lists/data/price_list_grpc_datasource\\.cpp$"
  "^src/features/settings/presentation/org_config_providers\\.cpp$")
function(palvenor_unity target)
  if(NOT PALVENOR_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${PALVENOR_UNITY_BATCH})
  get_target_property(_srcs ${target} SOURCES)
  foreach(_s ${_srcs})
    set(_skip OFF)
    if(_s MATCHES "_nounity\\.cpp$")
      set(_skip ON)
    endif()
    file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${_s})
    foreach(_re ${PALVENOR_UNITY_EXCLUDE})
      if(_rel MATCHES "${_re}")
        set(_skip ON)
      endif()
    endforeach()
    if(_skip)
      set_source_files_properties(${_s} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()
