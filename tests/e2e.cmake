# The real binary in a real terminal: tmux at 80 x 25, loop devices and fake
# sticks on FUSE, keys pressed as a person would. One CTest test per case;
# each skips itself (77) without tmux, root, loop devices or /dev/fuse.
find_package(Python3 COMPONENTS Interpreter QUIET)

if(NOT Python3_Interpreter_FOUND)
  message(STATUS "python3 not found: the e2e tests are skipped")
else()
  set(meetvlag_e2e_env
      "PYTHONDONTWRITEBYTECODE=1"
      "MEETVLAG_BIN=$<TARGET_FILE:meetvlag>"
      "MEETVLAG_DEMO_BIN=$<TARGET_FILE:meetvlag-demo>")
  if(TARGET fakestick)
    list(APPEND meetvlag_e2e_env "FAKESTICK=$<TARGET_FILE:fakestick>")
  endif()

  # One CTest test per case: "name:Class" or "name:Class.method" of script,
  # named prefix_name.
  function(meetvlag_python_cases prefix script timeout)
    foreach(case IN LISTS ARGN)
      string(REPLACE ":" ";" parts "${case}")
      list(GET parts 0 name)
      list(GET parts 1 target)
      add_test(NAME ${prefix}_${name}
               COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/e2e/${script} ${target})
      set_tests_properties(${prefix}_${name} PROPERTIES
        LABELS e2e
        ENVIRONMENT "${meetvlag_e2e_env}"
        SKIP_RETURN_CODE 77
        TIMEOUT ${timeout})
    endforeach()
  endfunction()

  # CTest name : test class or Class.method of tests/e2e/test_e2e.py
  set(meetvlag_e2e_cases
      rights:Rights
      sound_stick:SoundStick
      limbo_repair:LimboStick
      repeating_blocks:RepeatingStick
      write_protected:WriteProtectedStick
      protected_after_scan:ProtectedAfterScan
      failing_last_sector:FailingLastSector
      demo:Demo
      resize:Resize
      wrap_3g:HiddenFakes.test_wrap_at_3_gb
      cached_limbo:HiddenFakes.test_limbo_behind_a_write_cache
      cache_128m:CommonFakes.test_limbo_behind_a_128_mib_cache
      lost_middle:CommonFakes.test_lost_middle_with_the_end_kept
      io_errors:CommonFakes.test_io_errors_past_the_real_size
      claim_2tb:CommonFakes.test_two_terabyte_claim_that_wraps_at_32_gb
      ctrl_c_at_replug:Interrupts.test_ctrl_c_during_replug_wait
      hangup_at_replug:Interrupts.test_hangup_during_replug_wait
      sigterm_in_bisection:InterruptsWhileWriting.test_sigterm_during_bisection
      sigterm_in_top_block:InterruptsWhileWriting.test_sigterm_while_the_top_block_is_written)

  meetvlag_python_cases(e2e test_e2e.py 180 ${meetvlag_e2e_cases})

  # The binary as a script runs it: tests/e2e/test_cli.py
  set(meetvlag_cli_cases
      options:Options
      list:ListDrives
      check_loop:CheckLoop
      check_fakes:CheckFakes
      check_json:CheckJson
      check_interrupted:CheckInterrupted
      title:Title)
  meetvlag_python_cases(cli test_cli.py 300 ${meetvlag_cli_cases})
endif()

# The stick's safety and the undo journal: tests/e2e/test_safety.py, one
# CTest test per case, named as the case.
if(Python3_Interpreter_FOUND)
  set(meetvlag_safety_cases
      in_use_mounted:InUse.test_mounted_partition
      in_use_swap:InUse.test_active_swap
      in_use_exclusive:InUse.test_another_exclusive_holder
      in_use_device_mapper:InUse.test_held_by_device_mapper
      second_run:SecondRun
      second_run_at_replug:SecondRunAtReplug
      replug_gone_other_protected:Replug
      stick_back_other_disk:StickBack.test_restore_waits_for_the_same_stick
      stick_back_escape:StickBack.test_escape_leaves_it_to_the_next_start
      drive_zero_names:DriveZero
      typed_ahead:TypedAhead
      sectors_4k_repair:FourKilobyteSectors
      signals_mid_scan:Signals
      killed_at_replug:Killed.test_at_the_replug_prompt
      killed_in_top_block:Killed.test_during_the_top_block_tags
      killed_in_restore:Killed.test_during_the_restore_of_the_top_block
      killed_in_recovery:Killed.test_during_the_recovery_itself
      killed_in_bisection:Killed.test_during_the_bisection
      killed_in_probe_runs:Killed.test_during_the_cache_proof_probe_runs
      journal_absent_stick:LeftJournals.test_journal_for_an_absent_stick
      journal_damaged:LeftJournals.test_damaged_journal_is_never_written_back
      journal_cut:LeftJournals.test_cut_journal_is_said_and_set_aside
      journal_no_room:LeftJournals.test_no_room_for_a_journal
      journal_stick_blocked:LeftJournals.test_stick_in_use_or_protected_keeps_the_journal
      journal_other_stick_same_name:LeftJournals.test_other_stick_under_the_same_name
      apart_look_alike_at_recovery:Apart.test_look_alike_at_the_recovery_answer
      apart_look_alike_at_replug:Apart.test_look_alike_at_the_replug
      apart_outstanding_journal:Apart.test_no_second_test_over_an_outstanding_journal
      apart_real_start_stays:Apart.test_a_real_start_of_4159_stays
      apart_one_lock:Apart.test_one_lock_for_every_mode
      apart_stacked_loop:Apart.test_loop_device_stacked_on_the_stick
      apart_other_writer:Apart.test_another_program_writing
      apart_writer_during_test:Apart.test_a_writer_that_comes_during_the_test_withdraws_the_verdict
      apart_state_dir_full:Apart.test_state_directory_that_fills_up
      apart_state_dir_unsafe:Apart.test_state_directory_others_may_write_to
      peak_rss:PeakMemory.test_peak_rss
      above_largest_bound:PeakMemory.test_2_tb_is_above_the_largest_bound)

  meetvlag_python_cases(e2e_safety test_safety.py 180 ${meetvlag_safety_cases})
endif()

# --full over the fake sticks, killed, without room, in a terminal:
# tests/e2e/test_full.py, one CTest test per case.
if(Python3_Interpreter_FOUND)
  set(meetvlag_full_cases
      sound:FullFakes.test_sound
      cache_128m:FullFakes.test_limbo_behind_a_128_mib_cache
      cache_512m:FullFakes.test_limbo_behind_a_512_mib_cache
      lost_middle:FullFakes.test_lost_region_of_50_mib_in_the_middle
      unreadable:FullFakes.test_unreadable_sector
      first_write_drop:FullFakes.test_first_write_flash_that_drops_once_used_up
      first_write_oldest:FullFakes.test_first_write_flash_that_takes_over_the_oldest
      progress_log:FullFakes.test_progress_and_log
      killed:FullKilled
      no_room:FullNoRoom
      terminal:FullInTerminal)
  meetvlag_python_cases(e2e_full test_full.py 300 ${meetvlag_full_cases})
endif()

# --full --speed-map over paced fake sticks: tests/e2e/test_speed_map.py.
if(Python3_Interpreter_FOUND)
  set(meetvlag_speed_map_cases
      slow_stretch:SpeedMap.test_slow_stretch_png
      fake:SpeedMap.test_fake_svg_and_png
      damaged:SpeedMap.test_damaged_png
      refused:SpeedMap.test_refused_before_the_run
      terminal:SpeedRowsInTerminal)
  meetvlag_python_cases(e2e_speed_map test_speed_map.py 300 ${meetvlag_speed_map_cases})
endif()

# Damaged journals and the demo's state: tests/e2e/test_journal_damage.py,
# one CTest test per case.
if(Python3_Interpreter_FOUND)
  set(meetvlag_journal_damage_cases
      demo_chosen_state:DemoState.test_a_chosen_state_directory_is_left_alone
      demo_root_state:DemoState.test_roots_state_directory_is_left_alone
      header:OneDamagedByte.test_header
      sample:OneDamagedByte.test_sample
      tally:OneDamagedByte.test_tally
      entry_block:OneDamagedByte.test_entry_block
      entry_magic:OneDamagedByte.test_entry_magic
      content:OneDamagedByte.test_content
      among_many_content:DamagedAmongMany.test_content_of_the_tagged_entry
      among_many_block:DamagedAmongMany.test_block_of_the_tagged_entry
      open_parent:OpenParent.test_parent_others_may_write_to)
  meetvlag_python_cases(e2e_damage test_journal_damage.py 180 ${meetvlag_journal_damage_cases})
endif()

# Two blank sticks of one model, told apart by the run's marks alone:
# tests/e2e/test_identity.py, one CTest test per case.
if(Python3_Interpreter_FOUND)
  set(meetvlag_identity_cases
      twin_at_recovery:Twins.test_twin_at_the_recovery_answer
      twin_at_replug:Twins.test_twin_at_the_replug
      twin_at_stick_back:Twins.test_twin_at_the_stick_back_prompt
      sigterm_twin_at_replug:Twins.test_sigterm_at_the_replug
      ctrl_c_twin_at_replug:Twins.test_ctrl_c_at_the_replug
      hangup_twin_at_replug:Twins.test_hangup_at_the_replug
      put_back_shown:Twins.test_put_back_is_shown_while_it_runs)
  meetvlag_python_cases(e2e_identity test_identity.py 180 ${meetvlag_identity_cases})
endif()

# What users of the peer tools expect of the surface: tests/e2e/test_surface.py,
# one CTest test per case.
if(Python3_Interpreter_FOUND)
  set(meetvlag_surface_cases
      version:Version
      list:ListedDrives
      escaped_names:EscapedNames
      exit_cursor:ExitCursor
      repair_signature:RepairSignature)
  meetvlag_python_cases(surface test_surface.py 300 ${meetvlag_surface_cases})
endif()

# One stick, one run, other writers kept out: tests/e2e/test_keep_out.py,
# one CTest test per case.
if(Python3_Interpreter_FOUND)
  set(meetvlag_keep_out_cases
      two_loops:SameStick.test_two_loop_devices_over_one_file
      loop_and_file:SameStick.test_a_loop_device_and_its_file
      partition_and_disk:SameStick.test_a_partition_and_its_disk
      side_by_side:SameStick.test_two_full_runs_side_by_side
      writer_check:ShortLivedWriter.test_during_check
      writer_full:ShortLivedWriter.test_during_check_full
      writer_interactive:ShortLivedWriter.test_in_the_interactive_run
      alone:ShortLivedWriter.test_alone_the_verdict_stands
      killed_at_replug:KilledJustNow.test_at_the_replug_prompt
      killed_in_transfer:KilledJustNow.test_in_the_middle_of_a_transfer
      still_ending:KilledJustNow.test_still_ending_after_the_wait)
  meetvlag_python_cases(e2e_keep_out test_keep_out.py 300 ${meetvlag_keep_out_cases})
endif()

# --full under faults: damaged sticks, a fake that recycles its oldest
# flash, flash that breaks under a write, the stick pulled and put back, no
# room for the data: tests/e2e/test_full_faults.py, one CTest test per case.
if(Python3_Interpreter_FOUND)
  set(meetvlag_full_faults_cases
      one_unreadable:Damaged.test_one_unreadable
      unreadable_64:Damaged.test_64_unreadable
      unreadable_3x8:Damaged.test_3_times_8_unreadable
      unwritable:Damaged.test_unwritable
      json_log:Damaged.test_json_and_log_name_the_ranges
      recycling:Recycling
      tagged_read_error:PassFaults.test_read_error_on_a_tagged_sector
      pulled:PassFaults.test_pulled_at_points_of_the_pass
      no_room:NoRoom
      terminal_damaged:InTerminal.test_damaged
      terminal_pulled:InTerminal.test_pulled)
  meetvlag_python_cases(e2e_full_faults test_full_faults.py 600 ${meetvlag_full_faults_cases})
endif()

# The station: sticks that come and go while it runs, its record, its table:
# tests/e2e/test_station.py, one CTest test per case.
if(Python3_Interpreter_FOUND)
  set(meetvlag_station_cases
      kinds:StationJson.test_each_kind_gets_its_verdict_row_and_record
      known_stick:StationJson.test_a_stick_the_record_knows_shows_its_last_result
      hotplug:StationHotplug
      mounted:StationMounted.test_refused_while_mounted_then_tested
      unmount:StationMounted.test_unmount_takes_it_off_first
      pulled_and_back:StationPulled.test_pulled_mid_test_and_brought_back
      pulled_exit_4:StationPulled.test_station_ends_4_while_a_pulled_stick_is_out
      killed:StationKilled
      jobs:StationJobs
      table:StationTable)
  meetvlag_python_cases(e2e_station test_station.py 300 ${meetvlag_station_cases})
endif()

# Admitting a stick: the journal open at the question, --list beside a run:
# tests/e2e/test_admission.py, one CTest test per case.
if(Python3_Interpreter_FOUND)
  set(meetvlag_admission_cases
      killed_at_question:KilledAtTheQuestion
      list_beside_a_run:ListBesideARun)
  meetvlag_python_cases(e2e_admission test_admission.py 180 ${meetvlag_admission_cases})
endif()
