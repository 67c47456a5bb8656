<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>AppTexts</name>
    <message>
        <source>No program on this computer could open %1.</source>
        <translation>Kein Programm auf diesem Computer konnte %1 öffnen.</translation>
    </message>
    <message>
        <source>The manual is not installed: %1 is missing.</source>
        <translation>Das Handbuch ist nicht installiert: %1 fehlt.</translation>
    </message>
    <message>
        <source>No program on this computer could open the manual. Open %1 with a web browser.</source>
        <translation>Kein Programm auf diesem Computer konnte das Handbuch öffnen. Öffnen Sie %1 mit einem Webbrowser.</translation>
    </message>
    <message>
        <source>The file list could not be saved as %1: %2</source>
        <translation>Die Dateiliste konnte nicht als %1 gespeichert werden: %2</translation>
    </message>
</context>
<context>
    <name>ExportMessages</name>
    <message>
        <source>Please select files you want to extract Thumbnail  !</source>
        <translation>Bitte wählen Sie die Dateien aus, deren Miniaturbilder Sie exportieren möchten!</translation>
    </message>
    <message>
        <source>Please select image output folder!</source>
        <translation>Bitte wählen Sie den Zielordner für die Bilder aus!</translation>
    </message>
    <message>
        <source>Images has been generated!</source>
        <translation>Die Bilder wurden erstellt!</translation>
    </message>
    <message>
        <source>Some errors happened because bad file format or file is opend by other application</source>
        <translation>Einige Dateien konnten nicht verarbeitet werden: Ihr Format ist fehlerhaft, oder ein anderes Programm hat sie geöffnet.</translation>
    </message>
</context>
<context>
    <name>TForm1</name>
    <message>
        <source>Please select image output folder-&gt;</source>
        <translation>Bitte Zielordner für die Bilder wählen -&gt;</translation>
    </message>
    <message>
        <source>Tips: You can drag and drop files to File list. Mouse double click to remove the file from File list.</source>
        <translation>Tipp: Ziehen Sie Dateien in die Dateiliste. Ein Doppelklick entfernt eine Datei aus der Liste.</translation>
    </message>
    <message>
        <source>File list</source>
        <translation>Dateiliste</translation>
    </message>
    <message>
        <source>Files to export</source>
        <translation>Zu exportierende Dateien</translation>
    </message>
    <message>
        <source>Add &amp;files</source>
        <translation>&amp;Dateien hinzufügen</translation>
    </message>
    <message>
        <source>Add f&amp;older</source>
        <translation>&amp;Ordner hinzufügen</translation>
    </message>
    <message>
        <source>&amp;Remove</source>
        <translation>&amp;Entfernen</translation>
    </message>
    <message>
        <source>Remove &amp;all</source>
        <translation>&amp;Alle entfernen</translation>
    </message>
    <message>
        <source>Export to &amp;CSV</source>
        <translation>Als &amp;CSV exportieren</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Datei</translation>
    </message>
    <message>
        <source>E&amp;xit</source>
        <translation>Beende&amp;n</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>&amp;Email Support</source>
        <translation>&amp;E-Mail an den Support</translation>
    </message>
    <message>
        <source>&amp;About</source>
        <translation>Ü&amp;ber</translation>
    </message>
    <message>
        <source>Add files</source>
        <translation>Dateien hinzufügen</translation>
    </message>
    <message>
        <source>Add folder</source>
        <translation>Ordner hinzufügen</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Entfernen</translation>
    </message>
    <message>
        <source>Remove all</source>
        <translation>Alle entfernen</translation>
    </message>
    <message>
        <source>Help on line</source>
        <translation>Hilfe</translation>
    </message>
    <message>
        <source>&amp;Export</source>
        <translation>&amp;Exportieren</translation>
    </message>
    <message>
        <source>Thumbnail</source>
        <translation>Miniaturbild</translation>
    </message>
    <message>
        <source>How to start?</source>
        <translation>Wie fange ich an?</translation>
    </message>
    <message>
        <source>Output setting</source>
        <translation>Ausgabeeinstellungen</translation>
    </message>
    <message>
        <source>Please select image output folder</source>
        <translation>Zielordner für die Bilder wählen</translation>
    </message>
    <message>
        <source>Width and Height</source>
        <translation>Breite und Höhe</translation>
    </message>
    <message>
        <source>Output image size, 52 to 256 pixels</source>
        <translation>Bildgröße der Ausgabe, 52 bis 256 Pixel</translation>
    </message>
    <message>
        <source>Destination folder</source>
        <translation>Zielordner</translation>
    </message>
    <message>
        <source>Choose the destination folder</source>
        <translation>Zielordner wählen</translation>
    </message>
    <message>
        <source>&amp;Open destination folder</source>
        <translation>Zielordner ö&amp;ffnen</translation>
    </message>
    <message>
        <source>Output Image &amp;type:</source>
        <translation>Bild&amp;typ:</translation>
    </message>
    <message>
        <source>Output image size(52-256 pixels):</source>
        <translation>Bildgröße (52–256 Pixel):</translation>
    </message>
    <message>
        <source>&amp;Width and Height:</source>
        <translation>&amp;Breite und Höhe:</translation>
    </message>
    <message>
        <source>pixels</source>
        <translation>Pixel</translation>
    </message>
    <message>
        <source>&amp;Destination folder:</source>
        <translation>&amp;Zielordner:</translation>
    </message>
    <message>
        <source>Please select folder</source>
        <translation>Ordner wählen</translation>
    </message>
    <message>
        <source>file list.csv</source>
        <translation>Dateiliste.csv</translation>
    </message>
    <message>
        <source>Export to CSV</source>
        <translation>Als CSV exportieren</translation>
    </message>
    <message>
        <source>Thumbnail of %1</source>
        <translation>Miniaturbild von %1</translation>
    </message>
</context>
<context>
    <name>TForm3</name>
    <message>
        <source>About</source>
        <translation>Über</translation>
    </message>
    <message>
        <source>Version: %1</source>
        <translation>Version %1</translation>
    </message>
    <message>
        <source>Product of Quorvane Ltd.</source>
        <translation>Ein Produkt der Quorvane Ltd.</translation>
    </message>
    <message>
        <source>Email:</source>
        <translation>E-Mail:</translation>
    </message>
    <message>
        <source>WebSite:</source>
        <translation>Website:</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
</context>
<context>
    <name>TForm4</name>
    <message>
        <source>Working...</source>
        <translation>Wird exportiert …</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>&amp;Abbrechen</translation>
    </message>
</context>
<context>
    <name>TLinkLabel</name>
    <message>
        <source>Link</source>
        <translation>Verknüpfung</translation>
    </message>
</context>
<context>
    <name>TUserDialogs</name>
    <message>
        <source>CSV files (*.csv);;All files (*)</source>
        <translation>CSV-Dateien (*.csv);;Alle Dateien (*)</translation>
    </message>
</context>
</TS>
