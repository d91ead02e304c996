; The installer's and the uninstaller's own texts, English and French side by side, so that the two
; stay in step. UTF-8: the installer is a Unicode one (Unicode true in installer.nsi), which keeps
; every text as UTF-16 whatever the user's code page, and this file is read as UTF-8
; (!include /CHARSET=UTF8).

; Welcome and Finish
LangString WelcomeText ${LANG_ENGLISH} "This installs PluginOrvantelle ${VERSION}, the camera plug-in for the Orvantelle network camera interface, into your imaging program's plug-in folder, with the camera simulator, the capture and replay tools and their documents.$\r$\n$\r$\nIt needs no administrator rights. Close the imaging program before you go on.$\r$\n$\r$\n$_CLICK"
LangString WelcomeText ${LANG_FRENCH} "Ce programme installe PluginOrvantelle ${VERSION}, le plug-in de caméra pour l'interface réseau Orvantelle, dans le dossier des plug-ins de votre logiciel d'imagerie, avec le simulateur de caméra, les outils de capture et de rejeu et leurs documents.$\r$\n$\r$\nIl ne demande pas de droits d'administrateur. Fermez le logiciel d'imagerie avant de continuer.$\r$\n$\r$\n$_CLICK"
LangString FinishText ${LANG_ENGLISH} "PluginOrvantelle is installed. In the imaging program, choose the Orvantelle camera and open its configuration window to enter the interface's address."
LangString FinishText ${LANG_FRENCH} "PluginOrvantelle est installé. Dans le logiciel d'imagerie, choisissez la caméra Orvantelle et ouvrez sa fenêtre de configuration pour saisir l'adresse de l'interface."
LangString ShowReadme ${LANG_ENGLISH} "Show the README"
LangString ShowReadme ${LANG_FRENCH} "Afficher le LISEZMOI"
LangString ReadmeFile ${LANG_ENGLISH} "README-Windows.txt"
LangString ReadmeFile ${LANG_FRENCH} "LISEZMOI.txt"

; Components: short names, so that each fits its box.
LangString SecMainName ${LANG_ENGLISH} "Plug-in and tools"
LangString SecMainName ${LANG_FRENCH} "Plug-in et outils"
LangString SecMainText ${LANG_ENGLISH} "PluginOrvantelle.dll in the plug-in folder; the simulator, the tools and the documents in the program folder."
LangString SecMainText ${LANG_FRENCH} "PluginOrvantelle.dll dans le dossier des plug-ins ; le simulateur, les outils et les documents dans le dossier du programme."
LangString SecStartMenuName ${LANG_ENGLISH} "Start-menu entries"
LangString SecStartMenuName ${LANG_FRENCH} "Menu Démarrer"
LangString SecStartMenuText ${LANG_ENGLISH} "A PluginOrvantelle folder in the Start menu: the README and the capture host's manual."
LangString SecStartMenuText ${LANG_FRENCH} "Un dossier PluginOrvantelle dans le menu Démarrer : le LISEZMOI et le manuel de l'hôte de capture."

; The plug-in folder
LangString PluginFolderTitle ${LANG_ENGLISH} "The imaging program's plug-in folder"
LangString PluginFolderTitle ${LANG_FRENCH} "Le dossier des plug-ins du logiciel d'imagerie"
LangString PluginFolderSubtitle ${LANG_ENGLISH} "Where your imaging program looks for camera plug-ins."
LangString PluginFolderSubtitle ${LANG_FRENCH} "Là où votre logiciel d'imagerie cherche les plug-ins de caméra."
LangString PluginFolderTop ${LANG_ENGLISH} "Choose the folder where your imaging program looks for camera plug-ins: PluginOrvantelle.dll goes there, and nothing else. The folder must exist already; its place is in the imaging program's documents."
LangString PluginFolderTop ${LANG_FRENCH} "Choisissez le dossier où votre logiciel d'imagerie cherche les plug-ins de caméra : PluginOrvantelle.dll y sera mis, rien d'autre. Le dossier doit déjà exister ; la documentation du logiciel d'imagerie dit où il se trouve."
LangString PluginFolderBox ${LANG_ENGLISH} "Plug-in folder"
LangString PluginFolderBox ${LANG_FRENCH} "Dossier des plug-ins"
LangString PluginFolderNone ${LANG_ENGLISH} "Choose the imaging program's plug-in folder first: the installer cannot guess it, and a plug-in in any other folder is never loaded."
LangString PluginFolderNone ${LANG_FRENCH} "Choisissez d'abord le dossier des plug-ins du logiciel d'imagerie : l'installateur ne peut pas le deviner, et un plug-in placé ailleurs n'est jamais chargé."
LangString PluginFolderMissing ${LANG_ENGLISH} "The folder $INSTDIR does not exist.$\r$\n$\r$\nChoose the plug-in folder that the imaging program already has: a new folder would not be one it reads."
LangString PluginFolderMissing ${LANG_FRENCH} "Le dossier $INSTDIR n'existe pas.$\r$\n$\r$\nChoisissez le dossier des plug-ins que le logiciel d'imagerie possède déjà : un nouveau dossier ne serait pas lu par lui."

; The program folder
LangString ProgramFolderTitle ${LANG_ENGLISH} "The program folder"
LangString ProgramFolderTitle ${LANG_FRENCH} "Le dossier du programme"
LangString ProgramFolderSubtitle ${LANG_ENGLISH} "Where the simulator, the tools and the documents go."
LangString ProgramFolderSubtitle ${LANG_FRENCH} "Là où vont le simulateur, les outils et les documents."
LangString ProgramFolderTop ${LANG_ENGLISH} "The camera simulator, the capture and replay tools, these documents and the uninstaller go to this folder, which is made if it does not exist."
LangString ProgramFolderTop ${LANG_FRENCH} "Le simulateur de caméra, les outils de capture et de rejeu, les documents et le programme de désinstallation vont dans ce dossier, créé s'il n'existe pas."
LangString ProgramFolderBox ${LANG_ENGLISH} "Program folder"
LangString ProgramFolderBox ${LANG_FRENCH} "Dossier du programme"
LangString ProgramFolderIsPluginFolder ${LANG_ENGLISH} "Choose another folder than the plug-in folder: that one holds the plug-in alone, so that the imaging program never meets the simulator's CCD_Driver.dll there."
LangString ProgramFolderIsPluginFolder ${LANG_FRENCH} "Choisissez un autre dossier que celui des plug-ins : celui-ci ne contient que le plug-in, pour que le logiciel d'imagerie n'y trouve jamais le CCD_Driver.dll du simulateur."

; Start menu
LangString ShortcutReadme ${LANG_ENGLISH} "Read me"
LangString ShortcutReadme ${LANG_FRENCH} "Lisez-moi"
LangString ShortcutManual ${LANG_ENGLISH} "Capture host manual"
LangString ShortcutManual ${LANG_FRENCH} "Manuel de l'hôte de capture"

; A newer version already installed
LangString Downgrade ${LANG_ENGLISH} "PluginOrvantelle $previousVersion is installed, which is newer than this ${VERSION}.$\r$\n$\r$\nReplace it with the older version ${VERSION}?"
LangString Downgrade ${LANG_FRENCH} "PluginOrvantelle $previousVersion est installé ; il est plus récent que cette version ${VERSION}.$\r$\n$\r$\nLe remplacer par l'ancienne version ${VERSION} ?"

; Uninstalling
LangString UninstallTop ${LANG_ENGLISH} "PluginOrvantelle will be removed: the plug-in from $pluginFolder, the simulator, the tools and the documents from $INSTDIR, and the Start-menu entries from $startMenuFolder. Your settings (PluginOrvantelle.ini), your traces (SpyOrvantelle.log), the camera maker's CCD_Driver.dll and every other file of yours stay."
LangString UninstallTop ${LANG_FRENCH} "PluginOrvantelle va être supprimé : le plug-in de $pluginFolder, le simulateur, les outils et les documents de $INSTDIR, et les entrées du menu Démarrer de $startMenuFolder. Vos réglages (PluginOrvantelle.ini), vos traces (SpyOrvantelle.log), le CCD_Driver.dll du fabricant de la caméra et tous vos autres fichiers restent."
LangString UninstallLocation ${LANG_ENGLISH} "Program folder:"
LangString UninstallLocation ${LANG_FRENCH} "Dossier du programme :"
LangString RemovingFrom ${LANG_ENGLISH} "Removing PluginOrvantelle's files from"
LangString RemovingFrom ${LANG_FRENCH} "Suppression des fichiers de PluginOrvantelle de"
