complete -c pictolith -s h -l help -d 'Show the help'
complete -c pictolith -s v -l version -d 'Show the version'
