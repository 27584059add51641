orvane_add_test(tst_playererrors SOURCES tst_playererrors.cpp)
orvane_add_test(tst_mpvplayer RIG TIMEOUT 300 SOURCES tst_mpvplayer.cpp)
orvane_add_test(tst_playbacksession SOURCES tst_playbacksession.cpp)
orvane_add_test(tst_statustext SOURCES tst_statustext.cpp)
