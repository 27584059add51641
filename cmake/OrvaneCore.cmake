# orvane_core: the program's logic that needs neither widgets nor libmpv (Qt Core and Network only): the
# station catalogue, what a location resolves to (the ASX reader, broadcasters' answers and their fetches), the
# relay through which libmpv shares the program's connection to a station's server, and the playback session with
# its status value. The program's build and the fuzz build (fuzz/) both include it.
set(ORVANE_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)

add_library(orvane_core STATIC
    ${ORVANE_ROOT}/control/ChannelCatalogue.cpp
    ${ORVANE_ROOT}/control/ChannelCatalogue.h
    ${ORVANE_ROOT}/player/relay/OriginRelay.cpp
    ${ORVANE_ROOT}/player/relay/OriginRelay.h
    ${ORVANE_ROOT}/player/resolve/AsxPlaylist.cpp
    ${ORVANE_ROOT}/player/resolve/AsxPlaylist.h
    ${ORVANE_ROOT}/player/resolve/AsxResolver.cpp
    ${ORVANE_ROOT}/player/resolve/AsxScanner.cpp
    ${ORVANE_ROOT}/player/resolve/AsxScanner.h
    ${ORVANE_ROOT}/player/resolve/HlsPlaylist.cpp
    ${ORVANE_ROOT}/player/resolve/HlsPlaylist.h
    ${ORVANE_ROOT}/player/resolve/LocationResolver.cpp
    ${ORVANE_ROOT}/player/resolve/LocationResolver.h
    ${ORVANE_ROOT}/player/resolve/Locations.cpp
    ${ORVANE_ROOT}/player/resolve/Locations.h
    ${ORVANE_ROOT}/player/resolve/PlainPlaylist.cpp
    ${ORVANE_ROOT}/player/resolve/PlainPlaylist.h
    ${ORVANE_ROOT}/player/resolve/StationHeaders.cpp
    ${ORVANE_ROOT}/player/resolve/StationHeaders.h
    ${ORVANE_ROOT}/player/resolve/StreamAnswer.cpp
    ${ORVANE_ROOT}/player/resolve/StreamAnswer.h
    ${ORVANE_ROOT}/player/session/LogReason.cpp
    ${ORVANE_ROOT}/player/session/LogReason.h
    ${ORVANE_ROOT}/player/session/MediaBackend.h
    ${ORVANE_ROOT}/player/session/MemoryGuard.cpp
    ${ORVANE_ROOT}/player/session/MemoryGuard.h
    ${ORVANE_ROOT}/player/session/PlaybackSession.cpp
    ${ORVANE_ROOT}/player/session/PlaybackSession.h
    ${ORVANE_ROOT}/player/session/PlaybackStatus.cpp
    ${ORVANE_ROOT}/player/session/PlaybackStatus.h
    ${ORVANE_ROOT}/player/session/ServerText.cpp
    ${ORVANE_ROOT}/player/session/ServerText.h)
target_include_directories(orvane_core PUBLIC ${ORVANE_ROOT})
target_link_libraries(orvane_core PUBLIC Qt6::Core Qt6::Network)
set_target_properties(orvane_core PROPERTIES AUTOMOC ON)
# Resources added this way reach every program that links the library, with no registration in the code.
qt_add_resources(orvane_core catalogue BASE ${ORVANE_ROOT}/resources PREFIX /
    FILES ${ORVANE_ROOT}/resources/catalogue/tv.txt ${ORVANE_ROOT}/resources/catalogue/radio.txt
          ${ORVANE_ROOT}/resources/catalogue/internet.txt)
