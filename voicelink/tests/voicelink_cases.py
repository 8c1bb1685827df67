"""The plug-in's end-to-end cases: (name, script, expected lines) run through voicelink_host.exe.

Every script starts with `create` and `engine periodic off`, so that only the events a case
causes arrive. Expected entries are exact lines, or compiled patterns for values the engine
chooses. A case marked UNORDERED compares lines as a multiset: replies arrive on the host
thread and events on the engine's thread, so their relative order is not fixed.
"""
import re

OK = '{"error":0,"state":1}'
FAIL = '{"error":0,"state":0}'
UNORDERED = "unordered"

INIT = "init app1"
INIT_LINES = ["onInit " + OK, "init true"]
CHAIN = "createAgoraRtcEngine();initialize(app1);setChannelProfile(1);enableAudioVolumeIndication(1000,3,0)"


def ready(*lines):
    """Script lines after a successful init with the call log flushed."""
    return [INIT, "engine calls"] + list(lines)


def ready_out(*lines):
    return INIT_LINES + ["calls " + CHAIN] + list(lines)


DEVICES_CALLS = ("calls queryInterface(1);enumeratePlaybackDevices();getCount();list.release();manager.release();"
                 "queryInterface(1);enumerateRecordingDevices();getCount();list.release();manager.release()")
LIFECYCLE = [
    ("two_creates_give_one_object", ["create", "destroy", "destroy", "create"],
     ["create same", "destroy", "destroy", "create new"]),
    ("init_with_null_callback_calls_nothing", ["engine calls", "init app1 nocallback", "engine calls"],
     ["calls createAgoraRtcEngine()", "init false", "calls "]),
    ("first_init_initialize_fails_no_reply",
     ["engine calls", "engine result initialize -1", INIT, "engine calls", "engine raise connectionLost"],
     ["calls createAgoraRtcEngine()", "init false", "calls initialize(app1)"]),
    ("first_init_profile_fails_stops_chain", ["engine calls", "engine result setChannelProfile -5", INIT, "engine calls"],
     ["calls createAgoraRtcEngine()", "init false", "calls initialize(app1);setChannelProfile(1)"]),
    ("first_init_indication_fails", ["engine result enableAudioVolumeIndication -1", INIT, "setMicVolume 5"],
     ["init false"]),
    ("positive_start_up_results_succeed",
     ["engine result initialize 1", "engine result setChannelProfile 2", "engine result enableAudioVolumeIndication 3",
      INIT], INIT_LINES),
    ("later_init_fails_reports_and_keeps_callback",
     [INIT, "engine result initialize -1", "init app2", "setMicVolume 5"],
     INIT_LINES + ["onInit " + FAIL, "init false", "onMicVolume " + OK]),
    ("later_init_null_callback_reports_to_stored_one", [INIT, "init app1 nocallback"],
     INIT_LINES + ["onInit " + FAIL, "init false"]),
    ("factory_null_init_fails_uninit_true",
     ["destroy", "engine factory null", "create", "engine calls", INIT, "uninit", "engine calls"],
     ["destroy", "create new", "calls createAgoraRtcEngine();release(1);createAgoraRtcEngine()", "init false",
      "uninit true", "calls "]),
    ("factory_null_operations_are_safe",
     ["destroy", "engine factory null", "create", "join t c i 1", "leave", "startMixing x", "pauseMixing",
      "setMicVolume 1", "getMixingPosition", "queryDevices", "enableLoopback 1"],
     ["destroy", "create new", "join -1", "leave -1", "startMixing -1", "pauseMixing -1"]),
    ("uninit_replies_once_and_releases_once", [INIT, "engine calls", "uninit", "uninit", "engine calls"],
     INIT_LINES + ["calls " + CHAIN, "onUninit " + OK, "uninit true", "uninit true", "calls release(1)"]),
    # The host may free its callback once uninit has returned: onUninit is the last call it gets.
    ("uninit_then_set_mic_volume_delivers_nothing", [INIT, "uninit", "setMicVolume 5"],
     INIT_LINES + ["onUninit " + OK, "uninit true"]),
    ("operations_after_uninit_deliver_nothing",
     [INIT, "uninit", "engine calls", "setSpeakerVolume 5", "setMicVolume 5", "muteMic 1", "setRole 1",
      "selectMic m", "selectSpeaker s", "stopMixing", "resumeMixing", "setMixingVolume 5", "getMixingDuration",
      "getMixingPosition", "queryDevices", "join t c i 1", "leave", "startMixing x", "pauseMixing",
      "enableLoopback 1", "engine calls"],
     INIT_LINES + ["onUninit " + OK, "uninit true", "calls " + CHAIN + ";release(1)",
                   "join -1", "leave -1", "startMixing -1", "pauseMixing -1", "calls "]),
    ("init_after_uninit_fails_silently", [INIT, "uninit", "engine calls", INIT, "init app2 nocallback",
                                          "engine calls"],
     INIT_LINES + ["onUninit " + OK, "uninit true", "calls " + CHAIN + ";release(1)", "init false", "init false",
                   "calls "]),
    # A handler may call uninit from inside a reply: it returns, onUninit arrives inside that
    # handler, and the operation that replied neither touches the released engine nor
    # delivers anything more.
    ("init_fails_on_init_handler_uninits",
     [INIT, "inside onInit uninit", "init -", "engine calls", "setMicVolume 5", "engine raise requestToken"],
     INIT_LINES + ["onInit " + FAIL, "onUninit " + OK, "uninit true", "init false",
                   "calls " + CHAIN + ";initialize();release(1)", "raise dropped"]),
    ("init_succeeds_on_init_handler_uninits", ["inside onInit uninit", INIT, "engine calls", INIT],
     ["onInit " + OK, "onUninit " + OK, "uninit true", "init true", "calls " + CHAIN + ";release(1)",
      "init false"]),
    ("query_devices_on_devices_handler_uninits",
     ready("inside onDevices uninit", "queryDevices", "engine calls", "queryDevices", "uninit"),
     ready_out('onDevices {"error":0,"mic_devices":null,"speak_devices":null,"state":1}', "onUninit " + OK,
               "uninit true", DEVICES_CALLS + ";release(1)", "uninit true")),
    ("uninit_inside_on_uninit_returns", [INIT, "inside onUninit uninit", "uninit", "engine calls"],
     INIT_LINES + ["onUninit " + OK, "uninit true", "uninit true", "calls " + CHAIN + ";release(1)"]),
    ("destroy_without_uninit_releases_engine",
     [INIT, "engine calls", "destroy", "engine calls", "create", "engine calls", "engine raise connectionLost"],
     INIT_LINES + ["calls " + CHAIN, "destroy", "calls release(1)", "create new", "calls createAgoraRtcEngine()",
                   "raise dropped"]),
]

VOLUMES = [
    ("speaker_minus_one_no_call", ready("setSpeakerVolume -1", "engine calls"),
     ready_out("onSpeakerVolume " + FAIL, "calls ")),
    ("speaker_zero_both_calls", ready("setSpeakerVolume 0", "engine calls"),
     ready_out("onSpeakerVolume " + OK, "calls adjustPlaybackSignalVolume(0);adjustAudioMixingPlayoutVolume(0)")),
    ("speaker_zero_first_fails_skips_second",
     ready("engine result adjustPlaybackSignalVolume -2", "setSpeakerVolume 0", "engine calls"),
     ready_out("onSpeakerVolume " + FAIL, "calls adjustPlaybackSignalVolume(0)")),
    ("speaker_zero_second_fails", ready("engine result adjustAudioMixingPlayoutVolume 1", "setSpeakerVolume 0"),
     ready_out("onSpeakerVolume " + FAIL)),
    ("speaker_positive_one_call", ready("setSpeakerVolume 80", "engine calls"),
     ready_out("onSpeakerVolume " + OK, "calls adjustPlaybackSignalVolume(80)")),
    ("speaker_range_judged_by_engine", ready("setSpeakerVolume 401"), ready_out("onSpeakerVolume " + FAIL)),
    ("mic_zero_exactly_one_call", ready("setMicVolume 0", "engine calls"),
     ready_out("onMicVolume " + OK, "calls adjustRecordingSignalVolume(0)")),
    ("mic_negative_no_call", ready("setMicVolume -1", "engine calls"), ready_out("onMicVolume " + FAIL, "calls ")),
    ("mic_engine_failure", ready("engine result adjustRecordingSignalVolume -2", "setMicVolume 10"),
     ready_out("onMicVolume " + FAIL)),
    ("mixing_volume_positive_result_is_failure", ready("engine result adjustAudioMixingVolume 1", "setMixingVolume 10"),
     ready_out("onMixingVolume " + FAIL)),
]

QUERIES = [
    ("duration_negative", ready("engine result getAudioMixingDuration -3", "getMixingDuration"),
     ready_out("onMixingDuration " + FAIL)),
    ("duration_42", ready("engine result getAudioMixingDuration 42", "getMixingDuration"),
     ready_out('onMixingDuration {"duration":42,"error":0,"state":1}')),
    ("duration_zero", ready("engine result getAudioMixingDuration 0", "getMixingDuration"),
     ready_out('onMixingDuration {"duration":0,"error":0,"state":1}')),
    ("position_negative", ready("engine result getAudioMixingCurrentPosition -1", "getMixingPosition"),
     ready_out("onMixingPosition " + FAIL)),
    ("position_7", ready("engine result getAudioMixingCurrentPosition 7", "getMixingPosition"),
     ready_out('onMixingPosition {"error":0,"position":7,"state":1}')),
    ("not_mixing_engine_refuses", ready("getMixingDuration"), ready_out("onMixingDuration " + FAIL)),
]

DEVICES = [
    ("no_devices_nulls", ready("queryDevices", "engine calls"),
     ready_out('onDevices {"error":0,"mic_devices":null,"speak_devices":null,"state":1}', DEVICES_CALLS)),
    ("ids_b_a_listed_a_b",
     ["engine device playback b 0 Speakers B", "engine device playback a 0 Speakers A"] + ready("queryDevices"),
     ready_out('onDevices {"error":0,"mic_devices":null,"speak_devices":[{"deviceId":"a","groupId":"",'
               '"label":"Speakers A"},{"deviceId":"b","groupId":"","label":"Speakers B"}],"state":1}')),
    ("repeated_id_keeps_last_name",
     ["engine device recording m 0 First", "engine device recording m 0 Second"] + ready("queryDevices"),
     ready_out('onDevices {"error":0,"mic_devices":[{"deviceId":"m","groupId":"","label":"Second"}],'
               '"speak_devices":null,"state":1}')),
    ("failing_index_skipped",
     ["engine device recording m1 -1 Broken", "engine device recording m2 0 Good"] + ready("queryDevices"),
     ready_out('onDevices {"error":0,"mic_devices":[{"deviceId":"m2","groupId":"","label":"Good"}],'
               '"speak_devices":null,"state":1}')),
    ("null_list_and_no_manager",
     ["engine device playback a 0 A", "engine listnull playback 1"] + ready("queryDevices", "engine calls",
                                                                          "engine result queryInterface -1",
                                                                          "queryDevices", "engine calls"),
     ready_out('onDevices {"error":0,"mic_devices":null,"speak_devices":null,"state":1}',
               "calls queryInterface(1);enumeratePlaybackDevices();manager.release();queryInterface(1);"
               "enumerateRecordingDevices();getCount();list.release();manager.release()",
               'onDevices {"error":0,"mic_devices":null,"speak_devices":null,"state":1}',
               "calls queryInterface(1);queryInterface(1)")),
    ("unterminated_name_read_within_buffer",
     ["engine device playback p 0 " + "x" * 600] + ready("queryDevices"),
     ready_out('onDevices {"error":0,"mic_devices":null,"speak_devices":[{"deviceId":"p","groupId":"","label":"'
               + "x" * 512 + '"}],"state":1}')),
    # The compact writer escapes UTF-8 text outside ASCII.
    ("utf8_name_escaped", ["engine device playback p 0 \u626c\u58f0\u5668"] + ready("queryDevices"),
     ready_out('onDevices {"error":0,"mic_devices":null,"speak_devices":[{"deviceId":"p","groupId":"",'
               r'"label":"\u626c\u58f0\u5668"}],"state":1}')),
    ("select_mic_known", ["engine device recording m1 0 Mic"] + ready("selectMic m1", "engine calls"),
     ready_out("onSelectMic " + OK, "calls queryInterface(1);setRecordingDevice(m1);manager.release()")),
    ("select_speaker_unknown_fails", ready("selectSpeaker nope", "engine calls"),
     ready_out("onSelectSpeaker " + FAIL, "calls queryInterface(1);setPlaybackDevice(nope);manager.release()")),
    ("select_without_manager_no_setter", ready("engine result queryInterface 3", "selectMic m1", "engine calls"),
     ready_out("onSelectMic " + FAIL, "calls queryInterface(1)")),
]

CALLS = [
    ("mute_and_role", ready("muteMic 1", "setRole 1", "setRole 7", "engine calls"),
     ready_out("onMuteMic " + OK, "onSetRole " + OK, "onSetRole " + FAIL,
               "calls muteLocalAudioStream(1);setClientRole(1);setClientRole(7)")),
    ("role_positive_result_is_failure", ready("engine result setClientRole 1", "setRole 1"),
     ready_out("onSetRole " + FAIL)),
    ("join_arguments_unchanged_result_returned",
     ready("engine result joinChannel -17", "join tok room info 4294967295", "leave", "engine calls"),
     ready_out("join -17", "leave 0", "calls joinChannel(tok,room,info,4294967295);leaveChannel()")),
    ("mixing_call_arguments", ready("engine result startAudioMixing 5", "startMixing C:\\music\\a b.mp3",
                                    "engine result pauseAudioMixing -3", "pauseMixing", "engine calls"),
     ready_out("startMixing 5", "pauseMixing -3",
               "calls startAudioMixing(C:\\music\\a b.mp3,0,0,1);pauseAudioMixing()")),
    ("stop_resume_replies", ready("engine result resumeAudioMixing -3", "stopMixing", "resumeMixing"),
     ready_out("onStopMixing " + OK, "onResumeMixing " + FAIL)),
    ("loopback_false_no_call_true_one", ready("enableLoopback 0", "engine calls", "enableLoopback 1", "engine calls"),
     ready_out("calls ", "calls enableLoopbackRecording(1,null)")),
    ("reserved_does_nothing", ready("reserved", "engine calls"), ready_out("calls ")),
]

EVENTS = [
    ("before_init_dropped", ["engine raise requestToken"], ["raise dropped"]),
    ("joined_uid", ready("engine raise joinChannelSuccess room 1234 5"),
     ready_out('onJoined {"error":0,"state":1,"uid":1234}')),
    ("joined_uid_at_2_pow_31", ready("engine raise joinChannelSuccess room 2147483648 5"),
     ready_out('onJoined {"error":0,"state":1,"uid":2147483648}')),
    ("left", ready("engine raise leaveChannel"), ready_out("onLeft " + OK)),
    ("mixing_playing", ready("engine raise audioMixingStateChanged 710 0"), ready_out("onMixingStarted " + OK)),
    ("mixing_failed_714", ready("engine raise audioMixingStateChanged 714 701"),
     ready_out('onMixingStarted {"error":1,"state":0}')),
    ("mixing_paused", ready("engine raise audioMixingStateChanged 711 0"), ready_out("onMixingPaused " + OK)),
    ("mixing_stopped_713_with_701", ready("engine raise audioMixingStateChanged 713 701"),
     ready_out('onMixingStopped {"error":701,"state":1}')),
    ("mixing_other_states_silent",
     ready("engine raise audioMixingStateChanged 712 0", "engine raise audioMixingStateChanged 0 0",
           "engine raise audioMixingStateChanged 720 1"), ready_out()),
    ("connection_state_3_silent_4_reconnecting",
     ready("engine raise connectionStateChanged 3 1", "engine raise connectionStateChanged 4 2"),
     ready_out("onReconnecting " + OK)),
    ("levels_two_speakers", ready("engine raise audioVolumeIndication 0 120 1001 33"),
     ready_out('onSpeakerLevels {"data":[{"level":120,"uid":0},{"level":33,"uid":1001}],"error":0,"state":1}')),
    ("levels_null_speakers_silent", ready("engine raise audioVolumeIndication null 3"), ready_out()),
    ("levels_count_zero_data_null", ready("engine raise audioVolumeIndication"),
     ready_out('onSpeakerLevels {"data":null,"error":0,"state":1}')),
    ("levels_uid_at_2_pow_31", ready("engine raise audioVolumeIndication 4294967295 255"),
     ready_out('onSpeakerLevels {"data":[{"level":255,"uid":4294967295}],"error":0,"state":1}')),
    ("link_quality", ready("engine raise networkQuality 0 1 2"),
     ready_out('onLinkQuality {"error":0,"rxQuality":2,"state":1,"txQuality":1,"uid":0}')),
    ("token_and_connection_lost", ready("engine raise requestToken", "engine raise connectionLost"),
     ready_out("onTokenRequired " + OK, "onConnectionDropped " + OK)),
    # uninit from inside an event, on the engine's own thread, cannot wait for that thread to
    # end: it is refused and changes nothing; uninit on the host thread then works as usual.
    ("uninit_inside_event_refused",
     ready("inside onTokenRequired uninit", "engine raise requestToken", "engine calls", "setMicVolume 5",
           "uninit"),
     ready_out("onTokenRequired " + OK, "uninit false", "calls ", "onMicVolume " + OK, "onUninit " + OK,
               "uninit true")),
    # The same for a reply to an operation the event's handler called, on that engine thread.
    ("uninit_inside_reply_inside_event_refused",
     ready("inside onTokenRequired inside onMicVolume uninit;setMicVolume 5", "engine raise requestToken",
           "uninit"),
     ready_out("onTokenRequired " + OK, "onMicVolume " + OK, "uninit false", "onUninit " + OK, "uninit true")),
    ("after_uninit_no_engine", ready("uninit", "engine raise requestToken"),
     ready_out("onUninit " + OK, "uninit true", "raise dropped")),
    # An engine whose release leaves an event behind: the plug-in drops it, the host may have
    # freed its callback by then.
    ("late_event_after_uninit_dropped", ready("engine late joinChannelSuccess room 7 1", "uninit", "engine raiselate"),
     ready_out("onUninit " + OK, "uninit true", "late raised")),
]

# Whole flows with the engine's own asynchronous events.
FLOWS = [
    ("join_leave_events", ready("join - room - 0", "wait onJoined", "leave", "wait onLeft"),
     ready_out("join 0", 'onJoined {"error":0,"state":1,"uid":20001}', "leave 0", "onLeft " + OK), UNORDERED),
    ("mixing_plays_pauses_resumes_and_ends",
     ready("engine duration 300", "startMixing voicelink_host.exe", "wait onMixingStarted", "pauseMixing",
           "wait onMixingPaused", "getMixingDuration", "resumeMixing", "wait onMixingStarted",
           "wait onMixingStopped 1 5000"),
     ready_out("startMixing 0", "onMixingStarted " + OK, "pauseMixing 0", "onMixingPaused " + OK,
               'onMixingDuration {"duration":300,"error":0,"state":1}', "onResumeMixing " + OK,
               "onMixingStarted " + OK, 'onMixingStopped {"error":0,"state":1}'), UNORDERED),
    ("mixing_missing_file_fails", ready("startMixing no_such_file.mp3", "wait onMixingStarted"),
     ready_out("startMixing 0", 'onMixingStarted {"error":1,"state":0}'), UNORDERED),
]
PERIODIC_LEVELS = re.compile(r'onSpeakerLevels \{"data":\[\{"level":\d+,"uid":0\},\{"level":\d+,"uid":1001\},'
                             r'\{"level":\d+,"uid":1002\}\],"error":0,"state":1\}$')

GROUPS = {
    "lifecycle": LIFECYCLE,
    "volumes": VOLUMES,
    "queries": QUERIES,
    "devices": DEVICES,
    "calls": CALLS,
    "events": EVENTS,
    "flows": FLOWS,
}
