@echo off
rem Converteix les feines donades, l'una darrere l'altra, i n'afegeix els missatges
rem a conversio.log, al costat d'aquest fitxer, o al fitxer que indiqui CONVERTEIX_LOG.
setlocal
set "LOG=%~dp0conversio.log"
if defined CONVERTEIX_LOG set "LOG=%CONVERTEIX_LOG%"
for %%J in (%*) do (
  >>"%LOG%" echo ==== %%~J
  set "JOBROOT=%%~J"
  "%~dp0cp850toutf8.exe" >>"%LOG%" 2>&1
)
endlocal
