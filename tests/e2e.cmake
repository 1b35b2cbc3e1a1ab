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
      sigterm_in_bisection:SlowInterrupts.test_sigterm_during_bisection
      sigterm_in_top_block:SlowInterrupts.test_sigterm_while_the_top_block_is_written)

  foreach(case IN LISTS meetvlag_e2e_cases)
    string(REPLACE ":" ";" parts "${case}")
    list(GET parts 0 name)
    list(GET parts 1 target)
    add_test(NAME e2e_${name}
             COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_LIST_DIR}/e2e/test_e2e.py ${target})
    set_tests_properties(e2e_${name} PROPERTIES
      LABELS e2e
      ENVIRONMENT "${meetvlag_e2e_env}"
      SKIP_RETURN_CODE 77
      TIMEOUT 180)
  endforeach()
endif()
