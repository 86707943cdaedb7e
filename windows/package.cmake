# The Windows packages, from the Windows build (the root's if(WIN32) branch includes this
# after windows/ and windows/shell/): zirn-VERSION-windows-x64.zip (the programs, the
# thumbnail handler when it is built, a README and the licence; static, needing only the
# DLLs every Windows has) and zirn-VERSION-x64.msi (windows/zirn.wxs.in, by wixl).
find_program(ZIRN_WIXL wixl REQUIRED)
find_program(ZIRN_MSIBUILD msibuild REQUIRED)
set(ZIRN_WINDOWS_ZIP ${CMAKE_BINARY_DIR}/zirn-${PROJECT_VERSION}-windows-x64.zip)
set(ZIRN_WINDOWS_MSI ${CMAKE_BINARY_DIR}/zirn-${PROJECT_VERSION}-x64.msi)
set(package_name zirn-${PROJECT_VERSION}-windows-x64)
set(stage ${CMAKE_BINARY_DIR}/package/${package_name})

# What the MSI registers for the shell's targets, when they are built: the handler by its
# CLSID for .pic's thumbnails (IThumbnailProvider's shell extension key), the viewer as
# what opens a .pic.
set(thumbnail_clsid "{d2dac02b-04a4-4723-9c52-c6da8a7de71c}")
set(thumbnail_provider "{e357fccd-a995-4576-b01f-234630154e96}")
set(programs zirn-convert zirn-convert-decoder)
set(ZIRN_WXS_COMPONENTS "")
set(ZIRN_WXS_REFS "")
if(TARGET zirn-thumbnail)
  list(APPEND programs zirn-thumbnail)
  string(APPEND ZIRN_WXS_COMPONENTS "
          <Component Id=\"Thumbnail\" Guid=\"*\" Win64=\"yes\">
            <File Id=\"ThumbnailDll\" Source=\"zirn-thumbnail.dll\" KeyPath=\"yes\"/>
            <RegistryKey Root=\"HKCR\" Key=\"CLSID\\${thumbnail_clsid}\">
              <RegistryValue Type=\"string\" Value=\"zirn thumbnails\"/>
            </RegistryKey>
            <RegistryKey Root=\"HKCR\" Key=\"CLSID\\${thumbnail_clsid}\\InprocServer32\">
              <RegistryValue Type=\"string\" Value=\"[INSTALLDIR]zirn-thumbnail.dll\"/>
              <RegistryValue Name=\"ThreadingModel\" Type=\"string\" Value=\"Apartment\"/>
            </RegistryKey>
            <RegistryKey Root=\"HKCR\" Key=\".pic\\ShellEx\\${thumbnail_provider}\">
              <RegistryValue Type=\"string\" Value=\"${thumbnail_clsid}\"/>
            </RegistryKey>
          </Component>")
  string(APPEND ZIRN_WXS_REFS "      <ComponentRef Id=\"Thumbnail\"/>\n")
endif()
if(TARGET zirn-view)
  list(APPEND programs zirn-view)
  string(APPEND ZIRN_WXS_COMPONENTS "
          <Component Id=\"View\" Guid=\"*\" Win64=\"yes\">
            <File Id=\"ViewExe\" Source=\"zirn-view.exe\" KeyPath=\"yes\"/>
            <RegistryKey Root=\"HKCR\" Key=\".pic\">
              <RegistryValue Type=\"string\" Value=\"zirn.picture\"/>
            </RegistryKey>
            <RegistryKey Root=\"HKCR\" Key=\".pic\\OpenWithProgids\">
              <RegistryValue Name=\"zirn.picture\" Type=\"string\" Value=\"\"/>
            </RegistryKey>
            <RegistryKey Root=\"HKCR\" Key=\"zirn.picture\">
              <RegistryValue Type=\"string\" Value=\"zirn picture\"/>
            </RegistryKey>
            <RegistryKey Root=\"HKCR\" Key=\"zirn.picture\\shell\\open\\command\">
              <RegistryValue Type=\"string\" Value=\"&quot;[INSTALLDIR]zirn-view.exe&quot; &quot;%1&quot;\"/>
            </RegistryKey>
          </Component>")
  string(APPEND ZIRN_WXS_REFS "      <ComponentRef Id=\"View\"/>\n")
endif()
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/windows/zirn.wxs.in ${CMAKE_BINARY_DIR}/zirn.wxs @ONLY)

set(copy_programs "")
set(program_files "")
foreach(t ${programs})
  # Without their debugging information, which is for the build folder's copies.
  list(APPEND copy_programs COMMAND ${CMAKE_STRIP} -o ${stage}/$<TARGET_FILE_NAME:${t}>
    $<TARGET_FILE:${t}>)
endforeach()
# The installer's PATH entry: an Environment table row that puts the folder in front of the
# system's PATH at install and takes it out again at removal (Windows Installer keeps the
# rest as it was), and the two standard actions that apply it.
set(sql_environment
  "CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL LOCALIZABLE, `Value` CHAR(255) LOCALIZABLE, `Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)")
set(sql_path
  "INSERT INTO `Environment` (`Environment`, `Name`, `Value`, `Component_`) VALUES ('Path', '=-*PATH', '[INSTALLDIR]$<SEMICOLON>[~]', 'Convert')")
set(sql_write
  "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteEnvironmentStrings', 5200)")
set(sql_remove
  "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveEnvironmentStrings', 3300)")
add_custom_command(OUTPUT ${ZIRN_WINDOWS_ZIP} ${ZIRN_WINDOWS_MSI}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage} ${ZIRN_WINDOWS_ZIP} ${ZIRN_WINDOWS_MSI}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}
  ${copy_programs}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/windows/README.txt ${stage}/README.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE ${stage}/LICENSE.txt
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/package
    ${CMAKE_COMMAND} -E tar cf ${ZIRN_WINDOWS_ZIP} --format=zip ${package_name}
  COMMAND ${CMAKE_COMMAND} -E chdir ${stage} ${ZIRN_WIXL} -a x64 -o ${ZIRN_WINDOWS_MSI} ${CMAKE_BINARY_DIR}/zirn.wxs
  COMMAND ${ZIRN_MSIBUILD} ${ZIRN_WINDOWS_MSI} -q ${sql_environment}
  COMMAND ${ZIRN_MSIBUILD} ${ZIRN_WINDOWS_MSI} -q ${sql_path}
  COMMAND ${ZIRN_MSIBUILD} ${ZIRN_WINDOWS_MSI} -q ${sql_write}
  COMMAND ${ZIRN_MSIBUILD} ${ZIRN_WINDOWS_MSI} -q ${sql_remove}
  DEPENDS ${programs} ${CMAKE_BINARY_DIR}/zirn.wxs ${CMAKE_CURRENT_SOURCE_DIR}/windows/README.txt
    ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE
  COMMENT "Packing the zip and the MSI"
  VERBATIM)
add_custom_target(windows-packages ALL DEPENDS ${ZIRN_WINDOWS_ZIP} ${ZIRN_WINDOWS_MSI})
