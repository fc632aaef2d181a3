# Fails when a folder of the app (src/Veltrano/<Folder>) includes a folder of
# the same or a higher layer: every include points down. Run as a test with
# -DSRC=<src folder>. A new folder must be given its layer here.
#
#   0  Core Settings Stores Appearance System LiveActivity
#      base types, main thread, paths; stored keys and stores; the OS-facing
#      services (System) and the Live Activity data and host
#   1  Watch              the watch link
#   2  Seams              the interfaces to the services, and their bundle; the
#                         clock seam's level throttle
#   3  Groups Servers History Volume   the features' own types, rules and models
#      DmrLink            the DMR bridge's settings, session, mirrors and room
#      Info               the about, legal, help and permission pages
#   4  Session            the session owner (PTTViewModel)
#   5  Radio Location     features built over the session (the radio panel, positions)
#      Screens            the screens' controllers, rules and QML
#   6  Voice              the voice screens
#      GroupScreens       the groups tab, group detail, device cards and sheets
#      Dmr                the DMR bridge screens
#      RadioPanel         the radio panel screen (over the radio session)
#      Map                the map tab (over the location service)
#      SettingsTab        the settings tab, profile, blocked list and report form
#      Admin              the administration screens (users, registrations, nodes)
#   7  Conference         the conference room's kit (reuses the voice screens'
#                         frame clock)
#      MultiSpeaker       the multi-speaker room screen (the voice screens'
#                         frame clock steps its tiles)
#   8  App                the adapters behind the seams, the assembly, main
set(layer_Core 0)
set(layer_Settings 0)
set(layer_Stores 0)
set(layer_Appearance 0)
set(layer_System 0)
set(layer_LiveActivity 0)
set(layer_Watch 1)
set(layer_Seams 2)
set(layer_Groups 3)
set(layer_Servers 3)
set(layer_History 3)
set(layer_Volume 3)
set(layer_DmrLink 3)
set(layer_Info 3)
set(layer_Session 4)
set(layer_Radio 5)
set(layer_Location 5)
set(layer_Screens 5)
set(layer_Voice 6)
set(layer_GroupScreens 6)
set(layer_Dmr 6)
set(layer_RadioPanel 6)
set(layer_Map 6)
set(layer_Admin 6)
set(layer_SettingsTab 6)
set(layer_Conference 7)
set(layer_MultiSpeaker 7)
set(layer_App 8)

file(GLOB folders LIST_DIRECTORIES true RELATIVE ${SRC}/Veltrano ${SRC}/Veltrano/*)
set(bad "")
set(checked 0)
foreach(folder ${folders})
  if(NOT IS_DIRECTORY ${SRC}/Veltrano/${folder})
    continue()
  endif()
  if(NOT DEFINED layer_${folder})
    list(APPEND bad "src/Veltrano/${folder}: a folder without a layer (give it one in cmake/CheckAppLayers.cmake)")
    continue()
  endif()
  file(GLOB_RECURSE files ${SRC}/Veltrano/${folder}/*.h ${SRC}/Veltrano/${folder}/*.cpp)
  foreach(f ${files})
    math(EXPR checked "${checked} + 1")
    file(STRINGS ${f} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"Veltrano/[A-Za-z]+/")
    foreach(line ${includes})
      string(REGEX REPLACE ".*\"Veltrano/([A-Za-z]+)/.*" "\\1" target "${line}")
      if(target STREQUAL folder)
        continue()
      endif()
      if(NOT DEFINED layer_${target})
        list(APPEND bad "${f}: includes ${target}, a folder without a layer")
      elseif(NOT layer_${target} LESS layer_${folder})
        list(APPEND bad "${f}: ${folder} (layer ${layer_${folder}}) includes ${target} (layer ${layer_${target}})")
      endif()
    endforeach()
  endforeach()
endforeach()
if(bad)
  string(REPLACE ";" "\n" msg "${bad}")
  message(FATAL_ERROR "App folders that point up or sideways:\n${msg}")
endif()
message(STATUS "app folders point down (${checked} files)")
